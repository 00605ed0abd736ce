/*
 * Keeps a resume record as a three-line text file beside the download: identity, validator, then
 * the end mark. Reading accepts the record when all three lines are there in that order, and
 * removal takes the download and its record together.
 */
#include "platform/web/ResumeRecord.h"

#include <fstream>
#include <sstream>

namespace qorvale::platform {

namespace {

// The last line ends the record; without it the write was cut short.
constexpr std::string_view kEnd = "end";

}  // namespace

std::filesystem::path ResumeRecordPath(const std::filesystem::path& streamPath) {
  std::filesystem::path record = streamPath;
  record += ".resume";
  return record;
}

std::optional<ResumeRecord> ReadResumeRecord(const std::filesystem::path& streamPath) {
  std::ifstream in(ResumeRecordPath(streamPath), std::ios::binary);
  ResumeRecord record;
  std::string end;
  if (!in || !std::getline(in, record.identity) || !std::getline(in, record.validator) ||
      !std::getline(in, end) || end != kEnd || record.validator.empty()) {
    // An empty validator also reads as no record, since there would be nothing to send in
    // If-Range.
    return std::nullopt;
  }
  return record;
}

bool WriteResumeRecord(const std::filesystem::path& streamPath, const ResumeRecord& record) {
  // A line break inside either text would shift the lines below it, and the reader would take the
  // wrong one for the validator.
  if (record.identity.find('\n') != std::string::npos ||
      record.validator.find('\n') != std::string::npos) {
    return false;
  }
  std::ofstream out(ResumeRecordPath(streamPath), std::ios::binary | std::ios::trunc);
  out << record.identity << '\n' << record.validator << '\n' << kEnd << '\n';
  out.flush();
  return static_cast<bool>(out);
}

void RemoveResumable(const std::filesystem::path& streamPath) {
  std::error_code ignored;
  std::filesystem::remove(streamPath, ignored);
  std::filesystem::remove(ResumeRecordPath(streamPath), ignored);
}

}  // namespace qorvale::platform
