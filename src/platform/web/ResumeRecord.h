#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qorvale::platform {

// What a resumable download keeps beside its partial body, so that a later run can ask for the
// rest: what the body is meant to be (the caller's identity text) and the validator of the
// response the bytes came from (its ETag, else its Last-Modified).
struct ResumeRecord {
  std::string identity;
  std::string validator;
};

// The record of the partial body at `streamPath`: that path followed by ".resume".
std::filesystem::path ResumeRecordPath(const std::filesystem::path& streamPath);

// None when there is no record or it is not one (a torn write reads as none).
std::optional<ResumeRecord> ReadResumeRecord(const std::filesystem::path& streamPath);
// False when the record could not be written.
bool WriteResumeRecord(const std::filesystem::path& streamPath, const ResumeRecord& record);
// Removes the partial body and its record.
void RemoveResumable(const std::filesystem::path& streamPath);

}  // namespace qorvale::platform
