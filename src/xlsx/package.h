// The parts of an OPC package (the ZIP container of an .xlsx file), held in memory.
#pragma once

#include <future>
#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "xlsx/result.h"
#include "xlsx/workbook.h"
#include "xlsx/zip_writer.h"

namespace xlsx {

class Package {
 public:
  static Result<Package> Read(const std::string& path, const OpenOptions& options);

  const std::string* Find(const std::string& name) const;
  bool Contains(const std::string& name) const { return Find(name) != nullptr; }
  // Replaces a part's bytes, or adds the part at the end.
  void Put(const std::string& name, std::string bytes);
  void Remove(const std::string& name);
  // Names of the parts held, in their original order.
  std::vector<std::string> Names() const;
  // Writes the parts as a ZIP archive in their original order, deflated; pictures that deflate
  // cannot make smaller are stored as they are.
  Status Write(std::ostream& out) const;

 private:
  struct Part {
    std::string name;
    std::shared_ptr<const std::string> bytes;  // null once removed
    std::shared_future<Result<zip::Prepared>> prepared;  // compressed ahead, for pictures
  };
  std::vector<Part> parts_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace xlsx
