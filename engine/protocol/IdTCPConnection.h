// A TCP connection with a buffered line and byte reader: sends command lines,
// reads and judges server replies (RFC 959 4.2), and reports its status.
// The control connection of the FTP engine and every data connection are one.
#pragma once

#include "IdAntiFreeze.h"
#include "IdComponent.h"
#include "IdIOHandlerSocket.h"
#include "IdRFCReply.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TIdStopSignal;
class TStream;

// What a line of the message log is.
enum TIdLogKind {
  lkCommand = 0,  // a command line sent (a password masked)
  lkReply = 1,    // a reply line received
};

class TIdComponent;
// One line of the command/reply exchange, without its line end.
using TIdLogEvent = std::function<void(TIdComponent* ASender, TIdLogKind AKind, const std::string& AText)>;

// What ReceiveLine does with a line longer than MaxLineLength.
enum TIdMaxLineAction { maException = 0, maSplit = 1 };

class TIdTCPConnection : public TIdComponent {
public:
  TIdTCPConnection();
  // Closes the socket (no status, no OnDisconnected) and frees an owned transport.
  ~TIdTCPConnection() override;

  // --- Sending ---------------------------------------------------------------
  // Sends AText and CR LF in one piece.
  // Throws EIdUnsafeCommandLine (nothing sent) when AText holds CR, LF or NUL;
  // otherwise as SendText.
  virtual void SendLine(std::string_view AText);
  // Sends every byte of AText (nothing when empty). When the server takes
  // nothing for ReadTimeout ms (when not 0) the session is lost
  // (LoseSession), since the text went out only in part; so is it after an
  // aborted or reset connection.
  // Throws EIdConnClosedGracefully when the connection is closed (or
  // CancelWait ended the send); EIdNotConnected without a transport or after
  // a lost session; EIdSocketError when a send fails; EIdWriteTimeout "The
  // server stopped taking data."; EIdConnectionBusy when called from inside
  // a wait of this connection.
  virtual void SendText(std::string_view AText);

  // --- Receiving ---------------------------------------------------------------
  // One line without its line end (LF, or CR LF); empty when the connection
  // closed with a partial line pending (the partial line stays pending).
  // Throws EIdReadLnMaxLineLengthExceeded (the line stays pending, maException),
  // EIdConnClosedGracefully, EIdReadTimeout, EIdSocketError, EIdNotConnected.
  virtual std::string ReceiveLine();
  // The first line that is not blank, trimmed of bytes 0..32 at both ends, trying at most AMaxTries lines.
  // Throws as ReceiveLine.
  std::string ReceiveNonBlankLine(int32_t AMaxTries = 2147483647);
  // Waits for the socket and appends one receive (at most RecvBufferSize bytes)
  // to PendingInput: the count, or 0 when the connection turned out closed
  // while earlier bytes are still pending.
  // Throws EIdConnClosedGracefully (closed, nothing pending), EIdReadTimeout
  // (nothing within a non-zero ReadTimeout), EIdSocketError, EIdNotConnected.
  virtual int64_t ReceiveMore();
  // Copies exactly ACount bytes into ADest and consumes them (receiving as needed).
  // Throws EIdConnClosedGracefully when the connection closes first; as ReceiveMore.
  void ReceiveBytes(void* ADest, int64_t ACount);

  // --- Streams (data connections) ---------------------------------------------
  // Reads everything the peer sends until it closes the connection, writing
  // at ADest's position (a file gets the bytes straight from the socket
  // inside the system when the transport allows it); every full chunk of
  // RecvBufferSize bytes is reported through OnWork, the last incomplete one
  // is written unreported. Afterwards ADest is cut at its position; after a
  // failure it keeps the reported chunks only. The window is processed
  // at the anti-freeze's cadence throughout, also while the data never
  // pauses; a CancelWait from its handler ends the data like a close.
  // Throws EIdReadTimeout (nothing within a non-zero ReadTimeout),
  // EIdSocketError, EIdNotConnected, and ADest's write errors; the peer's
  // orderly close is the normal end and raises nothing.
  void ReceiveUntilClose(TStream& ADest);
  // Sends ASource's bytes up to its end (from position 0 when AFromStart),
  // in chunks of SendBufferSize, reporting each send through OnWork; the
  // window is processed at the anti-freeze's cadence throughout.
  // Throws EIdNoDataToRead (the source ended early), EIdConnClosedGracefully
  // (also after a CancelWait), EIdSocketError, EIdWriteTimeout (the peer took
  // nothing within a non-zero ReadTimeout; the connection is closed), and
  // ASource's read errors.
  virtual void SendStream(TStream& ASource, bool AFromStart);

  // --- Replies -------------------------------------------------------------------
  // Reads one complete reply into LastReply.
  // Throws as ReceiveLine; EIdNotConnected after a lost session. A reply
  // wait that fails half-way (EIdReadTimeout, EIdReplyTooLarge past 1 MiB,
  // EIdSocketError) loses the session (LoseSession), so a late or partial
  // reply can never be taken for the next command's.
  void ReadRawReply();
  // Returns ACode when AExpected is empty or holds it.
  // Throws EIdProtocolReplyError (from LastReply) otherwise.
  virtual int16_t CheckReplyCode(int16_t ACode, const std::vector<int16_t>& AExpected);
  // Raises EIdProtocolReplyError with LastReply's code and text lines, each followed by CR LF.
  [[noreturn]] virtual void RaiseReplyError();
  // Reads one reply and checks its code against AExpected (empty: any code).
  // Throws as ReadRawReply and CheckReplyCode; EIdConnectionBusy inside a wait.
  virtual int16_t ReadReply(const std::vector<int16_t>& AExpected = {});
  // Sends ALine and reads its reply; AExpected empty accepts any code.
  // Throws as SendLine and ReadReply.
  virtual int16_t SendCommand(std::string_view ALine, const std::vector<int16_t>& AExpected);
  // As above with one expected code; -1 accepts any code.
  int16_t SendCommand(std::string_view ALine, int16_t AExpected = -1);

  // --- Connection state -------------------------------------------------------------
  // Finishes a noticed close (LoseSession) and, when ARaise, raises if the
  // connection is closed and PendingInput is empty or AIgnorePending.
  // Throws EIdConnClosedGracefully.
  virtual void CheckDisconnected(bool ARaise, bool AIgnorePending);
  // Ends a session that this side can no longer use (the peer closed or
  // reset it, a reply never came or was too large, a transfer left the
  // replies out of step, the server said 421): closes the socket, reports
  // "Disconnected." and fires OnDisconnected, once. The error that ended the
  // session is still raised by the caller; every later command fails with
  // EIdNotConnected until OpenConnection. Does nothing when this side had
  // already closed the socket (CloseSession, CancelWait): whoever closed it
  // reports the close, so the window never sees it twice.
  virtual void LoseSession();
  // Whether LoseSession ended the session (until the next OpenConnection).
  bool SessionLost() const { return FSessionLost; }
  // Whether the peer ended the connection while no exchange ran (a server's
  // idle timeout), taking what has arrived without waiting. The end of the
  // stream or a reset, after a farewell reply ("421 Timeout.") or none,
  // means ended: the farewell is read as a reply (OnLog shows it), then the
  // session is lost (LoseSession, with its report). Bytes that came without
  // an end stay in PendingInput for the next reply read. False, taking
  // nothing, while a wait of this connection runs, without an open socket
  // and after a lost session. Raises nothing.
  bool ClosedWhileIdle();
  // Whether a transport exists and its socket is open; finishes a noticed close first.
  virtual bool IsConnected();
  // Reports "Disconnecting.", closes the socket, frees an owned transport,
  // fires OnDisconnected and reports "Disconnected.". Sends nothing; raises
  // nothing of its own. Safe inside a wait of this connection: the wait then
  // fails with EIdConnClosedGracefully and the transport it uses stays alive
  // until it has unwound.
  virtual void CloseSession();
  // Marks the connection closed by this side and closes the socket; no status,
  // no OnDisconnected, the transport object stays.
  virtual void CloseTransport();
  // Ends a wait of this connection at once: to be called from the anti-freeze's
  // handler (the window's Disconnect or close during an engine call). The
  // socket is closed (CloseTransport) and the waiting call fails with
  // EIdConnClosedGracefully, as it would for a closed connection; nothing is
  // freed under it. Nothing is reported and OnDisconnected does not fire,
  // also not when the failing call then gives the session up: the
  // application runs CloseSession afterwards, whose "Disconnecting." and
  // "Disconnected." are the only reports of this close. Outside a wait it
  // simply closes the socket. Subclasses extend it to their other
  // connections (the FTP engine's data connection and listener).
  virtual void CancelWait();
  // Whether an operation of this connection is waiting for the network now.
  virtual bool Waiting() const { return FWaitDepth > 0; }
  // The stop signal that every wait of this connection watches, from the
  // name lookup to the last byte (null: none, the default): raised from any
  // thread, it ends the wait that runs within a moment, closes the socket
  // and fails the call with EIdTransferAborted. Set it before
  // OpenConnection; the FTP engine gives it to its data connections too.
  void SetStopSignal(std::shared_ptr<const TIdStopSignal> AStop);
  const std::shared_ptr<const TIdStopSignal>& StopSignal() const { return FStop; }

  // The bytes received and not yet consumed.
  std::string_view PendingInput() const;
  // Empties PendingInput and clears ConnectionClosed and SessionLost.
  void ClearReceiveState();

  // The transport, or null (OpenConnection creates one when none is set).
  std::shared_ptr<TIdIOHandlerSocket> IOHandler() const { return FIOHandler; }
  // Sets the transport (not owned; the caller keeps it alive too).
  void SetIOHandler(std::shared_ptr<TIdIOHandlerSocket> AValue);

  // --- Settings ---------------------------------------------------------------------
  // Longest line ReceiveLine accepts, in bytes before the LF; 0 means no limit.
  int32_t MaxLineLength = 16384;
  // What ReceiveLine does with a longer line.
  TIdMaxLineAction MaxLineAction = maException;
  // How long a receive waits for data, in ms; 0 means without limit.
  int32_t ReadTimeout = 0;
  // Most bytes taken from the transport by one receive (positive).
  int32_t RecvBufferSize = 32768;
  // Chunk size of stream sending (positive).
  int32_t SendBufferSize = 32768;
  // Fired when the connection is closed (CloseSession, a noticed close).
  TNotifyEvent OnDisconnected;
  // The message log: fired after each command line that SendLine sent (as
  // LoggedCommand gives it) and for each line of a reply that ReadRawReply
  // reads (trimmed, blank lines skipped); never for the bytes of data
  // connections. None by default, and then nothing is built for it.
  TIdLogEvent OnLog;

  // The most recent reply read on this connection.
  TIdRFCReply LastReply;
  // The server greeting (filled by the FTP session).
  TIdRFCReply WelcomeReply;

  // Largest single reply ReadRawReply accepts, in bytes.
  static constexpr int64_t MaxReplySize = 1024 * 1024;

protected:
  // The text of command line ALine as OnLog shows it (here: unchanged).
  virtual std::string LoggedCommand(std::string_view ALine) const { return std::string(ALine); }
  // Takes ACount bytes out of PendingInput into ADest (null: drop them) and reports them as read work.
  // Throws EIdNotEnoughDataInBuffer when fewer are pending.
  void ExtractPending(void* ADest, int64_t ACount);
  // Empties PendingInput completely, reporting nothing.
  void DiscardPending();
  // Marks a wait of this connection; refuses an exchange started from inside one.
  class TWaitScope {
  public:
    explicit TWaitScope(TIdTCPConnection& AConnection);
    ~TWaitScope();
    TWaitScope(const TWaitScope&) = delete;
    TWaitScope& operator=(const TWaitScope&) = delete;

  private:
    TIdTCPConnection& FConnection;
  };
  // Throws EIdConnectionBusy when a wait of this connection is running.
  void CheckNotBusy() const;
  // LoseSession without its reports: closes the socket and marks the session
  // lost. False (and nothing done) when the session was already lost or this
  // side had already closed the socket.
  bool DropSession();
  // Receives at most ACount bytes straight into ABuffer (into the pipe APipe
  // instead when it is not -1), bypassing PendingInput (which must be
  // empty), waiting while nothing is there: the count, or 0 when the peer
  // closed (the connection is then marked closed). An aborted connection
  // counts as closed when AChunkStarted (the bytes of an incomplete chunk
  // are in hand), else it raises.
  // Throws EIdReadTimeout, EIdSocketError, EIdNotConnected.
  size_t ReceiveChunk(char* ABuffer, size_t ACount, bool AChunkStarted, int APipe = -1);
  // Sends every byte, waiting (TIdWait) whenever the peer takes nothing at
  // the moment; a wait longer than ReadTimeout (when it is not 0) closes the
  // connection, which is out of step with part of the bytes sent.
  // Throws what SendText throws.
  void SendChunk(const char* ABytes, size_t ACount);

  // Lets the window process its messages when their interval is due (one
  // call per receive or send of a stream transfer).
  // Throws what the anti-freeze's handler throws (the socket is closed first).
  void KeepWindowAlive(TIdAntiFreeze::TPacing& APacing);

  std::shared_ptr<TIdIOHandlerSocket> FIOHandler;
  std::shared_ptr<const TIdStopSignal> FStop;
  // Set when a receive got the end of the stream, a send sent nothing, or this side closed.
  bool FConnectionClosed = false;
  // The transport was created by OpenConnection and is freed by CloseSession.
  bool FOwnsTransport = false;
  // Nesting depth of waits and exchanges now running on this connection.
  int FWaitDepth = 0;
  // LoseSession ended the session: later commands fail with EIdNotConnected.
  bool FSessionLost = false;

private:
  struct TChunkReport;
  // The two ways ReceiveUntilClose moves the socket's bytes into ADest:
  // straight from socket to file inside the system, when the transport and
  // the destination both allow it (false when not, nothing moved), and
  // through a buffer of this process.
  bool ReceiveBySplice(TStream& ADest, TChunkReport& AReport);
  void ReceiveByCopy(TStream& ADest, TChunkReport& AReport);
  // Appends to PendingInput what has arrived, without waiting: true when
  // the stream ended (or failed) behind it. Stops, false, past MaxReplySize
  // pending: the next reply read refuses so much anyway.
  bool TakeArrivedInput();
  // After the end of the stream: reads what is pending as replies; raises nothing.
  void ReadFarewell();

  std::string FPending;       // storage of PendingInput
  size_t FPendingStart = 0;   // consumed prefix of FPending
  std::vector<char> FScratch;  // one receive before it is appended
};
