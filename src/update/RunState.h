#pragma once
// The state of one update run as one value: what the run is doing, where
// it works, and what each row of the list knows. Only the job changes it;
// the fronts read it and send commands (UpdateRun.h).

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "DateTime.h"
#include "UpdateList.h"

namespace morvane {

// Why the list pass could not judge a row's file (its descriptor did not
// come or did not read); the row keeps the placeholders.
enum class TUnjudged {
  None,
  NotFound,           // the server answered with an error status
  ConnectionLost,     // the connection ended before the descriptor was whole
  SizeWrong,          // shorter than announced, no usable length, or too long
  TooSlow,            // the source stalled or trickled
  RefusedByManifest,  // a signed source's manifest does not list it or lists other bytes
  Unreadable,         // it came but does not read
};
// The reason in the user's words (UTF-8); empty for None.
std::string UnjudgedText(TUnjudged reason);

// How far the run trusts its source.
enum class TSourceTrust {
  Unchecked,
  Unsigned,  // no key to check it with: files are used as they come
  Verified,  // its signed manifest holds: every file must be as listed
  Refused,   // a key is configured and the source did not verify: nothing is used
};

enum class TRunPhase {
  Idle,
  Probing,  // the connection check
  Listing,  // the index, the descriptors and the rows
  Installing,
  Undoing,
};

// One entry of the index and all the run knows of it. Texts are
// Windows-1250 unless said otherwise.
struct TRowState {
  std::string entry;         // as the index gives it
  std::string caption;       // the entry, " - zaktualizowano" once installed
  bool installable = false;  // a bare file name: something can be fetched and written for it
  // Of the last list pass.
  std::optional<TServerSide> server;    // what its descriptor said; none: none came or read
  std::optional<TDateTime> serverDate;  // none: the installer leaves the file's date alone
  TLocalSide local;                     // the installed file
  TUnjudged unjudged = TUnjudged::None;
  bool listed = false;  // a list pass has judged the row since the index came
  // The user's choice.
  bool ticked = false;
  // Of the last installation that took the row.
  bool installed = false;
  std::string error;  // UTF-8; empty when installed or not tried
};

// The version and date texts of a row as the list shows them.
std::string ServerText(const TRowState& row);
std::string LocalText(const TRowState& row);

struct TRunState {
  TRunPhase phase = TRunPhase::Idle;
  std::string sourceUrl;                             // ends with "/"
  std::string programDir;                            // empty: TaRoN not found; else ends with the delimiter
  std::string infoPageName = "MorvaneUpd2Txt.html";  // UTF-8, as given on the command line
  bool infoPageAllowed = true;
  bool connected = false;  // the last probe had an answer
  TSourceTrust trust = TSourceTrust::Unchecked;
  bool infoPageDue = false;  // the information page waits to be shown
  // What of a signed source was refused last (UTF-8, as its box said).
  std::optional<std::string> refusal;
  std::vector<TRowState> rows;
};

}  // namespace morvane
