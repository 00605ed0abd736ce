#pragma once

#include <string>
#include <string_view>

namespace qorvale::platform {

// Addresses reach log lines, the console and Log.html with credentials in them: signed
// download links, access tokens for an image server, a password in the user-info part.
// Whatever is logged goes through here first; the request itself keeps the real address.

// What a hidden value is replaced with: plain characters that read the same in every sink.
inline constexpr std::string_view kRedacted = "***";

// Whether a parameter of this name carries a credential. The name is percent-decoded and
// cut into runs of ASCII letters and digits, and each run into words at camel-case humps
// and digits; it is a credential when a run or a word ends, ignoring case, in token, key,
// sig, sign, signature, password, passwd, secret, auth, authorization or loginparam (the
// channel SDK's opaque login credential, "sdkLoginParam"). So "access_token",
// "PassWord", "apiKey", "passwordHash", "X-Auth" and "%74oken" are, "keyword", "author"
// and "t" are not. Over-matching only hides a harmless value from a log; missing one
// leaks it.
bool IsCredentialName(std::string_view name);

// `address` as it may be logged: the user-info part of the authority ("user:pass@") and,
// in the query and the fragment, the value of every parameter that IsCredentialName names
// are replaced by kRedacted. Parameters are cut at '&', ';', '?' and '#', so a second '?'
// or a fragment cannot hide one. Everything else is kept byte for byte, and text that is
// no address comes back as it is.
std::string RedactAddress(std::string_view address);

// The authority of `address` without its user-info part ("cdn.example.com:8080"), to name a
// server safely; text that is no address comes back as it is.
std::string HostOf(std::string_view address);

// `text` as it may be logged when it may carry credentials anywhere: a JSON message of the
// channel SDK, an answer, a line naming an address. The value of every JSON member that
// IsCredentialName names becomes "***" (a string, object or array whole); every run of text
// between blanks and quotes that holds an address or a query goes through RedactAddress.
// Everything else is kept byte for byte; text that is no JSON is still scanned.
std::string RedactCredentials(std::string_view text);

}  // namespace qorvale::platform
