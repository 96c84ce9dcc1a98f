#pragma once
// What the window's file and folder commands work with: the questions to
// the person and the window they are asked over, the session, the transfer
// runner, the browser, the file dialogs and the runner of commands.

class QWidget;
class TCommandRunner;
class TDialogs;
class TFileDialogs;
class TRemoteBrowser;
class TSession;
class TTransferRunner;

struct TCommandContext {
  TDialogs& Dialogs;
  QWidget* Window;
  TSession& Session;
  TTransferRunner& Transfers;
  TRemoteBrowser& Browser;
  TFileDialogs& FileDialogs;
  TCommandRunner& Commands;
};
