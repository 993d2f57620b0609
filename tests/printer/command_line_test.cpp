// The printer application's pure rules: which command lines get their
// printer URI narrowed (and to what PAPPL calls that printer), and how a
// job's name becomes part of a file name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "printer/printer.h"

namespace rasterout::printer {
namespace {

TEST(NarrowPrinterUri, NarrowsAServiceUriToTheNamedPrinterOnly) {
  struct Case {
    std::vector<std::string> in;
    std::string uri;  // the -u value afterwards
  };
  const Case cases[] = {
      {{"app", "delete", "-u", "ipp://localhost:8631/ipp/print", "-d", "Q"},
       "ipp://localhost:8631/ipp/print/Q"},
      {{"app", "delete", "-d", "Q", "-u", "ipp://localhost:8631"}, "ipp://localhost:8631/ipp/print/Q"},
      {{"app", "jobs", "-u", "ipp://h:1/", "-d", "Q"}, "ipp://h:1/ipp/print/Q"},
      {{"app", "submit", "-u", "ipp://h:1/ipp/print/", "-d", "Q", "f.png"}, "ipp://h:1/ipp/print/Q"},
      // PAPPL's resource names: a leading digit gains '_', reserved bytes
      // become one '_', a trailing one goes.
      {{"app", "cancel", "-u", "ipp://h:1/ipp/print", "-d", "3rd floor/#2?"},
       "ipp://h:1/ipp/print/_3rd_floor_2"},
      // Already a printer's own URI, or a command that names a new printer.
      {{"app", "delete", "-u", "ipp://h:1/ipp/print/P", "-d", "Q"}, "ipp://h:1/ipp/print/P"},
      {{"app", "add", "-u", "ipp://h:1/ipp/print", "-d", "Q"}, "ipp://h:1/ipp/print"},
      {{"app", "shutdown", "-u", "ipp://h:1", "-d", "Q"}, "ipp://h:1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in[1] + " " + c.in[3] + " " + c.in[5]);
    // Everything else stays as it was.
    std::vector<std::string> expected = c.in;
    for (std::size_t i = 0; i + 1 < expected.size(); ++i) {
      if (expected[i] == "-u") expected[i + 1] = c.uri;
    }
    EXPECT_EQ(NarrowPrinterUri(c.in), expected);
  }
}

TEST(SafeJobName, KeepsPlainBytesAndNeverLeavesAPathOrAHiddenFile) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"photo.jpeg", "photo.jpeg"},
      {"../../etc/passwd", "etc_passwd"},
      {".hidden", "hidden"},
      {"a b\tc\n\001\377é", "a_b_c"},
      {"$(id); `id` | x", "id_id_x"},
      {"", "job"},
      {"///", "job"},
      {std::string(300, 'x'), std::string(96, 'x')},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(SafeJobName(c.in), c.out);
  }
}

TEST(NeedsLocalServer, OnlySubCommandsThatWouldStartAServerOnTheLocalSocket) {
  struct Case {
    std::vector<std::string> arguments;
    bool needs;
  };
  const Case cases[] = {
      {{"rasterout-printer", "add", "-d", "P", "-m", "rasterout_8ink", "-v", "file:///o"}, true},
      {{"rasterout-printer", "submit", "-d", "P", "photo.png"}, true},
      {{"rasterout-printer", "printers"}, true},
      {{"rasterout-printer", "jobs", "-u", "ipp://localhost:8631/ipp/print/P"}, false},
      {{"rasterout-printer", "jobs", "-uipp://localhost:8631/ipp/print/P"}, false},
      {{"rasterout-printer", "add", "--help"}, false},
      {{"rasterout-printer", "server", "-o", "server-port=8631"}, false},
      {{"rasterout-printer", "status"}, false},
      {{"rasterout-printer", "shutdown"}, false},
      {{"rasterout-printer", "drivers"}, false},
      {{"rasterout-printer", "autoadd"}, false},            // refused by the main loop before it connects
      {{"rasterout-printer", "delete", "-d", "P"}, false},  // our own, which never starts one
      {{"rasterout-printer"}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arguments.size() > 1 ? c.arguments[1] + " " + c.arguments.back() : "no sub-command");
    EXPECT_EQ(NeedsLocalServer(c.arguments), c.needs);
  }
}

TEST(ListDrivers, ListsEveryDriverInTheMainLoopsFormatAndRefusesWhatItCannotAnswer) {
  // The main loop's format: NAME "DESCRIPTION" "DEVICE-ID", a line each.
  const std::string expected =
      "rasterout_4ink \"rasterout inkjet, four inks (CMYk)\" \"\"\n"
      "rasterout_8ink \"rasterout inkjet, eight inks (CMYcmkHL)\" \"\"\n";
  struct Case {
    std::vector<std::string> arguments;
    int status;  // -1: not answered here
    bool lists;
    std::string message;  // part of what goes to stderr
  };
  const Case cases[] = {
      {{"/usr/bin/rasterout-printer", "drivers"}, 0, true, ""},
      {{"rasterout-printer", "drivers", "-o", "state-directory=/nowhere", "-olog-level=debug"}, 0, true, ""},
      {{"rasterout-printer", "drivers", "-o", "device-id=MFG:x;MDL:y;"}, 1, false, "device id"},
      {{"rasterout-printer", "drivers", "-x"}, 1, false, "unexpected argument '-x'"},
      {{"rasterout-printer", "drivers", "-o"}, 1, false, "unexpected argument '-o'"},
      {{"rasterout-printer", "drivers", "--help"}, -1, false, ""},
      {{"rasterout-printer", "server"}, -1, false, ""},
      {{"rasterout-printer"}, -1, false, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const std::optional<DriverListing> listing = ListDrivers(c.arguments);
    ASSERT_EQ(listing.has_value(), c.status >= 0);
    if (!listing) continue;
    EXPECT_EQ(listing->status, c.status);
    EXPECT_EQ(listing->out, c.lists ? expected : "");
    EXPECT_NE(listing->err.find(c.message), std::string::npos) << listing->err;
    if (c.status != 0) {
      EXPECT_EQ(listing->err.rfind("rasterout-printer: drivers: ", 0), 0u) << listing->err;
    }
  }
}

}  // namespace
}  // namespace rasterout::printer
