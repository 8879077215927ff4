#include "DateTime.h"

#include <cmath>
#include <cstdio>

#include "CatalogueErrors.h"
#include "CatalogueFiles.h"
#include "Cp1250.h"

namespace morvane {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;
// Day number of 1899-12-30 counted from 1970-01-01.
constexpr std::int64_t kEpochOffsetDays = 25'569;
// Open bounds: 0001-01-01 12:00 is -693593.5, since before the epoch the
// time of day is subtracted.
constexpr double kMinDateTimeExclusive = -693'594.0;
constexpr double kMaxDateTimeExclusive = 2'958'466.0;  // 10000-01-01

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

std::optional<TDateTime> FromTm(const std::tm& tm) {
  return TryEncodeDateTime(
      {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0});
}

[[noreturn]] void ThrowNotADate(std::string_view text) {
  // The text comes from a file in Windows-1250; messages are UTF-8.
  throw EConvertError("'" + Cp1250ToUtf8(text) + "' is not a valid date and time");
}

// Cursor over a date text; every step skips the blanks in front of it.
class DateTextScanner {
 public:
  explicit DateTextScanner(std::string_view text) : text_(text) {}

  std::optional<int> Number() {
    SkipBlanks();
    int value = 0;
    std::size_t digits = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      if (++digits > 4) return std::nullopt;
      value = value * 10 + (text_[pos_++] - '0');
    }
    if (digits == 0) return std::nullopt;
    return value;
  }

  bool Separator(char a, char b) {
    SkipBlanks();
    if (pos_ < text_.size() && (text_[pos_] == a || text_[pos_] == b)) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool AtEnd() {
    SkipBlanks();
    return pos_ == text_.size();
  }

 private:
  void SkipBlanks() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

bool IsValidDate(int year, int month, int day) {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month);
}

std::optional<TDateTime> TryEncodeDateTime(const DateTimeParts& p) {
  if (!IsValidDate(p.year, p.month, p.day)) return std::nullopt;
  if (p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 || p.second < 0 || p.second > 59 ||
      p.millisecond < 0 || p.millisecond > 999) {
    return std::nullopt;
  }
  const auto date = static_cast<double>(DaysFromCivil(p.year, p.month, p.day) + kEpochOffsetDays);
  const double time =
      static_cast<double>(((p.hour * 60 + p.minute) * 60 + p.second) * 1000 + p.millisecond) / kMsPerDay;
  // Before the epoch the whole part counts backwards but the time of day
  // still counts forwards, so the fraction is subtracted.
  return date < 0 ? date - time : date + time;
}

TDateTime EncodeDateTime(const DateTimeParts& parts) {
  if (auto value = TryEncodeDateTime(parts)) return *value;
  throw EConvertError("Invalid argument to date encode");
}

std::optional<DateTimeParts> DecodeDateTime(TDateTime value) {
  if (!std::isfinite(value) || value <= kMinDateTimeExclusive || value >= kMaxDateTimeExclusive) {
    return std::nullopt;
  }
  const auto totalMs = static_cast<std::int64_t>(std::llround(std::fabs(value) * kMsPerDay));
  std::int64_t days = totalMs / kMsPerDay;
  std::int64_t ms = totalMs % kMsPerDay;
  if (value < 0) days = -days;
  DateTimeParts p;
  CivilFromDays(days - kEpochOffsetDays, p.year, p.month, p.day);
  if (p.year < 1 || p.year > 9999) return std::nullopt;  // rounded past the first or last millisecond
  p.millisecond = static_cast<int>(ms % 1000);
  ms /= 1000;
  p.second = static_cast<int>(ms % 60);
  ms /= 60;
  p.minute = static_cast<int>(ms % 60);
  p.hour = static_cast<int>(ms / 60);
  return p;
}

std::optional<TDateTime> UnixToLocalDateTime(std::time_t t) {
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  return FromTm(tm);
}

std::optional<std::time_t> LocalDateTimeToUnix(TDateTime value) {
  const auto p = DecodeDateTime(value);
  if (!p) return std::nullopt;
  std::tm tm{};
  tm.tm_year = p->year - 1900;
  tm.tm_mon = p->month - 1;
  tm.tm_mday = p->day;
  tm.tm_hour = p->hour;
  tm.tm_min = p->minute;
  tm.tm_sec = p->second;
  tm.tm_isdst = -1;  // let the zone rules of that date decide
  tm.tm_wday = -1;   // stays -1 only when mktime fails (-1 is also a valid result)
  const std::time_t t = std::mktime(&tm);
  if (tm.tm_wday == -1) return std::nullopt;
  return t;
}

std::optional<std::uint32_t> DateTimeToDosDateTime(TDateTime value) {
  const auto p = DecodeDateTime(value);
  if (!p || p->year < 1980 || p->year > 2107) return std::nullopt;
  const auto date = static_cast<std::uint32_t>(((p->year - 1980) << 9) | (p->month << 5) | p->day);
  const auto time = static_cast<std::uint32_t>((p->hour << 11) | (p->minute << 5) | (p->second / 2));
  return (date << 16) | time;
}

std::optional<TDateTime> DosDateTimeToDateTime(std::uint32_t dos) {
  const std::uint32_t date = dos >> 16;
  const std::uint32_t time = dos & 0xFFFF;
  return TryEncodeDateTime({static_cast<int>((date >> 9) + 1980), static_cast<int>((date >> 5) & 0x0F),
                            static_cast<int>(date & 0x1F), static_cast<int>(time >> 11),
                            static_cast<int>((time >> 5) & 0x3F), static_cast<int>((time & 0x1F) * 2), 0});
}

std::optional<TDateTime> FileAge(const std::filesystem::path& file) {
  const std::optional<std::time_t> written = LastWriteTime(file);
  if (!written) return std::nullopt;
  std::tm tm{};
  const std::time_t t = *written;
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  tm.tm_sec -= tm.tm_sec % 2;
  return FromTm(tm);
}

std::string FormatDateText(TDateTime value, const LocaleSeparators& seps) {
  const auto p = DecodeDateTime(value);
  if (!p) throw EConvertError("Invalid argument to date encode");
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%c%02d%c%02d %02d%c%02d", p->year, seps.date, p->month, seps.date,
                p->day, p->hour, seps.time, p->minute);
  return buf;
}

TDateTime ReadDateText(std::string_view text, const LocaleSeparators& seps) {
  DateTextScanner scan(text);
  DateTimeParts p;
  const auto year = scan.Number();
  if (!year || !scan.Separator(seps.date, seps.date)) ThrowNotADate(text);
  const auto month = scan.Number();
  if (!month || !scan.Separator(seps.date, seps.date)) ThrowNotADate(text);
  const auto day = scan.Number();
  if (!day) ThrowNotADate(text);
  p.year = *year;
  p.month = *month;
  p.day = *day;
  if (!scan.AtEnd()) {
    const auto hour = scan.Number();
    // Server texts always carry ':' whatever the user's time separator is.
    if (!hour || !scan.Separator(seps.time, ':')) ThrowNotADate(text);
    const auto minute = scan.Number();
    if (!minute || !scan.AtEnd()) ThrowNotADate(text);
    p.hour = *hour;
    p.minute = *minute;
  }
  if (auto value = TryEncodeDateTime(p)) return *value;
  ThrowNotADate(text);
}

}  // namespace morvane
