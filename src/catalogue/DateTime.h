#pragma once
// The date-time of the updater: a double counting days since 30 December 1899,
// the fraction being the time of day, in local time. Conversions to and from
// real instants use the daylight-saving offset of the date itself, not the
// one in force today.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "LocaleFormat.h"

namespace morvane {

using TDateTime = double;

struct DateTimeParts {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  friend bool operator==(const DateTimeParts&, const DateTimeParts&) = default;
};

// Valid range: 0001-01-01 00:00 to 9999-12-31 23:59:59.999.
bool IsValidDate(int year, int month, int day);
std::optional<TDateTime> TryEncodeDateTime(const DateTimeParts& parts);
// Throws EConvertError for fields out of range.
TDateTime EncodeDateTime(const DateTimeParts& parts);
// Splits a value (rounded to the millisecond); nullopt outside the range.
std::optional<DateTimeParts> DecodeDateTime(TDateTime value);

std::optional<TDateTime> UnixToLocalDateTime(std::time_t t);
// Milliseconds are dropped. A local time that occurs twice when the clocks go
// back, or not at all when they go forward, maps as mktime decides.
std::optional<std::time_t> LocalDateTimeToUnix(TDateTime value);

// MS-DOS packed date (high word) and time (low word): years 1980 to 2107,
// seconds in steps of two (rounded down).
std::optional<std::uint32_t> DateTimeToDosDateTime(TDateTime value);
std::optional<TDateTime> DosDateTimeToDateTime(std::uint32_t dos);

// Last write time of a file in local time, seconds rounded down to an even
// number as a DOS time would keep them. nullopt for a missing file or a folder.
std::optional<TDateTime> FileAge(const std::filesystem::path& file);

// "yyyy" S "mm" S "dd hh" T "nn": the date text of an installed file.
// Throws EConvertError for a value outside the valid range.
std::string FormatDateText(TDateTime value, const LocaleSeparators& seps);

// Reads year, month, day and optionally hour and minute (seconds 0); a date
// alone is midnight. Blanks around the numbers are skipped; the date parts are
// separated by the locale's date separator, hour and minute by its time
// separator or by ':'. Anything else raises EConvertError quoting the text.
TDateTime ReadDateText(std::string_view text, const LocaleSeparators& seps);

}  // namespace morvane
