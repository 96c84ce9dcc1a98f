// Status formatting and the work periods of a component.
#include "IdComponent.h"

#include <gtest/gtest.h>

// Exercises the two kinds of events a component raises: status reports, turned into text for
// OnStatus, and work periods, reported through OnWorkBegin, OnWork and OnWorkEnd. The status test
// sends a table of statuses through one component and compares what the handler receives. The work
// test records the events as strings in one list, so their order across both modes is checked
// along with their values.
TEST(TIdComponent, StatusTextsAreFormattedOnlyWithAHandler) {
  struct Case {
    TIdStatus status;
    std::string argument;
    std::string text;
  };
  const Case cases[] = {
      {hsResolving, "myhost", "Resolving hostname myhost."},
      {hsConnecting, "192.0.2.7", "Connecting to 192.0.2.7."},
      {hsConnected, "myhost", "Connected."},
      {hsDisconnecting, "", "Disconnecting."},
      {hsDisconnected, "", "Disconnected."},
      {hsStatusText, "50% done", "50% done"},
      {ftpTransfer, "Starting FTP transfer", "Starting FTP transfer"},
      {ftpReady, "Connection established", "Connection established"},
      {ftpAborted, "Transfer aborted", "Transfer aborted"},
  };
  TIdComponent component;
  component.ReportStatus(hsConnected);  // no handler: nothing happens
  for (const Case& c : cases) {
    // Fresh variables for each row: a handler that is not called leaves an empty text and a null
    // sender, not the previous row's values.
    std::string seen;
    TIdComponent* sender = nullptr;
    TIdStatus status{};
    component.OnStatus = [&](TIdComponent* ASender, TIdStatus AStatus, const std::string& AText) {
      sender = ASender;
      status = AStatus;
      seen = AText;
    };
    component.ReportStatus(c.status, c.argument);
    EXPECT_EQ(seen, c.text);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(sender, &component);
  }
}

TEST(TIdComponent, NestedWorkPeriodsAndIndependentModes) {
  TIdComponent component;
  std::vector<std::string> events;
  component.OnWorkBegin = [&](TIdComponent*, TWorkMode m, int64_t max) {
    events.push_back("begin " + std::to_string(m) + " " + std::to_string(max));
  };
  component.OnWork = [&](TIdComponent*, TWorkMode m, int64_t count) {
    events.push_back("work " + std::to_string(m) + " " + std::to_string(count));
  };
  component.OnWorkEnd = [&](TIdComponent*, TWorkMode m) { events.push_back("end " + std::to_string(m)); };

  component.AddProgress(wmRead, 5);  // no open period: nothing
  component.BeginProgress(wmRead, 0);
  component.BeginProgress(wmRead, 99);  // nested: no second begin, the maximum stays
  component.AddProgress(wmRead, 3'000'000'000);  // counts beyond 32 bits
  component.BeginProgress(wmWrite, 10);
  component.AddProgress(wmWrite, 4);
  // This closes the inner period alone, so no end event follows and the count goes on from
  // 3000000000 to 3000000001.
  component.EndProgress(wmRead);
  component.AddProgress(wmRead, 1);
  component.EndProgress(wmRead);
  component.EndProgress(wmWrite);
  component.AddProgress(wmRead, 7);  // closed again: nothing
  EXPECT_EQ(events, (std::vector<std::string>{"begin 0 0", "work 0 3000000000", "begin 1 10", "work 1 4",
                                              "work 0 3000000001", "end 0", "end 1"}));
}
