#include "platform/web/Redact.h"

#include <algorithm>
#include <array>
#include <optional>

namespace qorvale::platform {

namespace {

constexpr std::array<std::string_view, 11> kCredentialWords = {
    "token",  "key",    "sig",  "sign",          "signature", "password",
    "passwd", "secret", "auth", "authorization", "loginparam"};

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

// The end of the JSON string that opens at `open` (one past its closing quote), or npos.
std::size_t StringEnd(std::string_view text, std::size_t open) {
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The end of the JSON value starting at `at`: a string, a balanced object or array (strings
// inside skipped), or a bare number or literal; npos when it does not end.
std::size_t ValueEnd(std::string_view text, std::size_t at) {
  if (text[at] == '"') {
    return StringEnd(text, at);
  }
  if (text[at] == '{' || text[at] == '[') {
    int depth = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
      if (text[i] == '"') {
        i = StringEnd(text, i);
        if (i == std::string_view::npos) return i;
        --i;
      } else if (text[i] == '{' || text[i] == '[') {
        ++depth;
      } else if ((text[i] == '}' || text[i] == ']') && --depth == 0) {
        return i + 1;
      }
    }
    return std::string_view::npos;
  }
  std::size_t end = at;
  while (end < text.size() &&
         std::string_view(",}] \t\r\n").find(text[end]) == std::string_view::npos) {
    ++end;
  }
  return end;
}

std::size_t SkipBlanks(std::string_view text, std::size_t at) {
  while (at < text.size() &&
         (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) {
    ++at;
  }
  return at;
}

// Masks the values of credential members: `"name" : value`.
std::string RedactMembers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t at = text.find('"'); at != std::string_view::npos; at = text.find('"', at)) {
    const std::size_t nameEnd = StringEnd(text, at);
    if (nameEnd == std::string_view::npos) break;
    const std::size_t colon = SkipBlanks(text, nameEnd);
    const std::size_t value = colon < text.size() && text[colon] == ':'
                                  ? SkipBlanks(text, colon + 1)
                                  : std::string_view::npos;
    if (value >= text.size() || !IsCredentialName(text.substr(at + 1, nameEnd - at - 2))) {
      at = nameEnd;
      continue;
    }
    const std::size_t valueEnd = std::min(ValueEnd(text, value), text.size());
    out.append(text.substr(copied, value - copied)).append("\"").append(kRedacted).append("\"");
    copied = at = valueEnd;
  }
  out.append(text.substr(copied));
  return out;
}

bool EndsRun(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'' || c == '<' ||
         c == '>';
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

std::string HostOf(std::string_view address) {
  const std::size_t start = AuthorityStart(address);
  if (start == std::string_view::npos) {
    return std::string(address);
  }
  const std::size_t end = std::min(address.find_first_of("/?#", start), address.size());
  const std::string_view authority = address.substr(start, end - start);
  const std::size_t at = authority.rfind('@');
  return std::string(at == std::string_view::npos ? authority : authority.substr(at + 1));
}

std::string RedactCredentials(std::string_view text) {
  const std::string members = RedactMembers(text);
  const std::string_view rest(members);
  std::string out;
  out.reserve(rest.size());
  std::size_t i = 0;
  while (i < rest.size()) {
    if (EndsRun(rest[i])) {
      out.push_back(rest[i++]);
      continue;
    }
    std::size_t end = i;
    while (end < rest.size() && !EndsRun(rest[end])) ++end;
    const std::string_view run = rest.substr(i, end - i);
    const bool address = run.find("://") != std::string_view::npos ||
                         run.find_first_of("?#") != std::string_view::npos;
    out.append(address ? RedactAddress(run) : std::string(run));
    i = end;
  }
  return out;
}

}  // namespace qorvale::platform
