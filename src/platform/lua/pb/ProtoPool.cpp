#include "platform/lua/pb/ProtoPool.h"

#include <climits>
#include <utility>

#include "platform/lua/pb/Codec.h"

namespace qorvale::lua::pb {

namespace gp = google::protobuf;

namespace {

class BuildErrors : public gp::DescriptorPool::ErrorCollector {
 public:
  void AddError(const std::string& filename, const std::string& element_name, const gp::Message*,
                ErrorLocation, const std::string& message) override {
    if (!text_.empty()) text_ += "; ";
    text_ += filename;
    if (!element_name.empty()) text_ += ": " + element_name;
    text_ += ": " + message;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace

ProtoPool::ProtoPool()
    : pool_(std::make_unique<gp::DescriptorPool>()),
      factory_(std::make_unique<gp::DynamicMessageFactory>(pool_.get())) {}

void ProtoPool::Load(std::string_view bytes) {
  gp::FileDescriptorSet set;
  if (bytes.size() > INT_MAX || !set.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    throw PbError("bytes do not parse as a descriptor set");
  }
  Files files = files_;
  bool added = false;
  for (gp::FileDescriptorProto& file : *set.mutable_file()) {
    if (file.name().empty()) throw PbError("a file of the descriptor set has no name");
    // Source locations differ between builds of the same definitions.
    file.clear_source_code_info();
    const auto known = files.find(file.name());
    if (known == files.end()) {
      std::string name = file.name();
      files.emplace(std::move(name), std::move(file));
      added = true;
    } else if (known->second.SerializeAsString() != file.SerializeAsString()) {
      throw PbError("file '" + file.name() + "' conflicts with the loaded file of that name");
    }
  }
  if (!added) return;
  auto pool = Build(files);
  factory_.reset();
  pool_ = std::move(pool);
  factory_ = std::make_unique<gp::DynamicMessageFactory>(pool_.get());
  files_ = std::move(files);
}

std::unique_ptr<gp::DescriptorPool> ProtoPool::Build(const Files& files) {
  auto pool = std::make_unique<gp::DescriptorPool>();
  std::set<std::string> visiting;
  for (const auto& [name, file] : files) BuildFile(*pool, files, name, visiting);
  return pool;
}

void ProtoPool::BuildFile(gp::DescriptorPool& pool, const Files& files, const std::string& name,
                          std::set<std::string>& visiting) {
  if (pool.FindFileByName(name) != nullptr) return;
  if (!visiting.insert(name).second) {
    throw PbError("the imports of file '" + name + "' form a cycle");
  }
  const gp::FileDescriptorProto& file = files.find(name)->second;
  for (const std::string& import : file.dependency()) {
    if (files.find(import) == files.end()) {
      throw PbError("file '" + name + "' imports '" + import + "', which is not loaded");
    }
    BuildFile(pool, files, import, visiting);
  }
  BuildErrors errors;
  if (pool.BuildFileCollectingErrors(file, &errors) == nullptr) {
    throw PbError("cannot load " + errors.text());
  }
  visiting.erase(name);
}

const gp::Descriptor* ProtoPool::FindMessage(std::string_view name) const {
  if (!name.empty() && name.front() == '.') name.remove_prefix(1);
  return pool_->FindMessageTypeByName(std::string(name));
}

std::unique_ptr<gp::Message> ProtoPool::NewMessage(const gp::Descriptor* type) {
  return std::unique_ptr<gp::Message>(factory_->GetPrototype(type)->New());
}

}  // namespace qorvale::lua::pb
