#include "platform/web/Redact.h"

#include <algorithm>
#include <array>
#include <optional>

namespace qorvale::platform {

namespace {

constexpr std::array<std::string_view, 10> kCredentialWords = {
    "token",    "key",    "sig",    "sign", "signature",
    "password", "passwd", "secret", "auth", "authorization"};

// ASCII only, whatever the locale: names are compared byte by byte.
bool IsUpper(char c) {
  return c >= 'A' && c <= 'Z';
}

bool IsLower(char c) {
  return c >= 'a' && c <= 'z';
}

bool IsLetter(char c) {
  return IsUpper(c) || IsLower(c);
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

char ToLower(char c) {
  return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

std::optional<int> HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  const char lower = ToLower(c);
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return std::nullopt;
}

// Form decoding of a parameter name: "%XX" escapes and '+' for a space. A broken escape
// stays as it is, as servers keep it.
std::string Decoded(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool escape = text[i] == '%' && i + 2 < text.size();
    const auto high = escape ? HexValue(text[i + 1]) : std::nullopt;
    const auto low = escape ? HexValue(text[i + 2]) : std::nullopt;
    if (high && low) {
      decoded.push_back(static_cast<char>(*high * 16 + *low));
      i += 2;
    } else {
      decoded.push_back(text[i] == '+' ? ' ' : text[i]);
    }
  }
  return decoded;
}

// A new word starts at `i`: after a lower-case letter or a digit ("apiKey"), before the
// last capital of a run that goes on in lower case ("APIKey"), between letters and digits.
bool StartsWord(std::string_view name, std::size_t i) {
  const char before = name[i - 1];
  const char here = name[i];
  if (IsUpper(here)) {
    return IsLower(before) || IsDigit(before) ||
           (IsUpper(before) && i + 1 < name.size() && IsLower(name[i + 1]));
  }
  return IsDigit(here) != IsDigit(before);
}

bool IsCredentialWord(const std::string& word) {
  return std::any_of(kCredentialWords.begin(), kCredentialWords.end(),
                     [&](std::string_view credential) { return word.ends_with(credential); });
}

// Where the authority of `address` starts: after "scheme://" or a leading "//"; npos when
// `address` names none.
std::size_t AuthorityStart(std::string_view address) {
  if (address.starts_with("//")) return 2;
  const std::size_t mark = address.find("://");
  if (mark == std::string_view::npos || mark == 0 || !IsLetter(address[0])) {
    return std::string_view::npos;
  }
  const std::string_view scheme = address.substr(0, mark);
  const bool valid = std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return IsLetter(c) || IsDigit(c) || c == '+' || c == '-' || c == '.';
  });
  return valid ? mark + 3 : std::string_view::npos;
}

// Appends the query or fragment `tail` (from its leading '?' or '#') with the values of
// credential parameters hidden.
void AppendParameters(std::string_view tail, std::string& out) {
  while (true) {
    const std::size_t end = tail.find_first_of("&;?#");
    const std::string_view pair = tail.substr(0, end);
    const std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos && equals + 1 < pair.size() &&
        IsCredentialName(pair.substr(0, equals))) {
      out.append(pair.substr(0, equals + 1)).append(kRedacted);
    } else {
      out.append(pair);
    }
    if (end == std::string_view::npos) return;
    out.push_back(tail[end]);
    tail.remove_prefix(end + 1);
  }
}

}  // namespace

bool IsCredentialName(std::string_view name) {
  const std::string decoded = Decoded(name);
  // `run` is a whole run of letters and digits ("PassWord"), `word` its current piece
  // ("Word"): "KeyWord" and "passwordHash" are credentials through a piece.
  std::string run;
  std::string word;
  for (std::size_t i = 0; i <= decoded.size(); ++i) {
    const bool alnum = i < decoded.size() && (IsLetter(decoded[i]) || IsDigit(decoded[i]));
    if (!word.empty() && (!alnum || StartsWord(decoded, i))) {
      if (IsCredentialWord(word)) return true;
      word.clear();
    }
    if (!run.empty() && !alnum) {
      if (IsCredentialWord(run)) return true;
      run.clear();
    }
    if (alnum) {
      const char lower = ToLower(decoded[i]);
      word.push_back(lower);
      run.push_back(lower);
    }
  }
  return false;
}

std::string RedactAddress(std::string_view address) {
  std::string out;
  out.reserve(address.size());
  std::size_t rest = 0;
  if (const std::size_t start = AuthorityStart(address); start != std::string_view::npos) {
    const std::size_t end = std::min(address.find_first_of("/?#", start), address.size());
    const std::size_t at = address.substr(start, end - start).rfind('@');
    out.append(address.substr(0, start));
    if (at != std::string_view::npos) {
      out.append(kRedacted);
      out.append(address.substr(start + at, end - start - at));
    } else {
      out.append(address.substr(start, end - start));
    }
    rest = end;
  }
  const std::size_t tail = std::min(address.find_first_of("?#", rest), address.size());
  out.append(address.substr(rest, tail - rest));
  if (tail < address.size()) {
    AppendParameters(address.substr(tail), out);
  }
  return out;
}

}  // namespace qorvale::platform
