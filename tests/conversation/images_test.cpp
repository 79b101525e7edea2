/*
 * Tests the image conversions: detecting a type from a data URL, saving client pictures and device
 * or legacy imports into the image folder, and reading stored pictures back as Base64. The Images
 * fixture provides the images folder these calls write to and an outside folder for source files
 * and for files they must not reach. Each failing case checks both the result and the error entry
 * captured by LogCapture. The refusal tests then check that no file was written.
 */
#include "conversation/images.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <utility>

#include "configs/env_config.h"
#include "support/base64.h"
#include "support/log_capture.h"
#include "support/paths.h"
#include "support/image_folder.h"

namespace {

using testfs::readBytes;
using testfs::writeBytes;
using testlog::LogCapture;
namespace fs = std::filesystem;

// Small but well-formed pictures: a 1x1 PNG and GIF, and a JPEG header up to its frame.
const std::string png = *support::base64::decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==");
const std::string gif = *support::base64::decode("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7");
// The length is given because the bytes contain zeros, which would end a string built from a plain
// C string.
const std::string jpeg("\xff\xd8\xff\xc0\x00\x0b\x08\x00\x01\x00\x01\x01\x01\x11\x00\xff\xd9", 17);

using Images = testfs::ImageFolderTest;

// Either field may be left absent to test the missing-id and missing-content paths.
model::UpdateLeakageImage update(std::optional<std::string> id, std::optional<std::string> content) {
  model::UpdateLeakageImage image;
  image.FileID = std::move(id);
  image.Content = std::move(content);
  return image;
}

TEST(ImageText, TypesPrefixesAndExtensions) {
  struct TypeCase {
    std::optional<std::string> content;
    std::string type;  // "" for a failure
    std::string error;
  };
  // The type is read from an image/<type> text anywhere in the content; with both jpeg and png
  // named, png is reported. Bare Base64 and absent content fail with different messages, and
  // GetFileName then returns an empty name.
  const TypeCase types[] = {
      {"data:image/png;base64,AAAA", "png", ""},
      {"x image/jpeg y image/png", "png", ""},
      {"data:image/jpeg;base64,AAAA", "jpeg", ""},
      {"data:image/jpg;base64,AAAA", "jpg", ""},
      {"iVBORw0KGgo=", "", "image type not found"},
      {std::nullopt, "", "image content is empty"},
  };
  for (const auto& c : types) {
    auto type = conversation::DetectImageType(c.content);
    EXPECT_EQ(type.ok() ? *type : "", c.type);
    EXPECT_EQ(type.message(), c.error);
    EXPECT_EQ(conversation::GetFileName("id", c.content), c.type.empty() ? "" : "id." + c.type);
  }
  EXPECT_EQ(conversation::cleanString("data:image/png;base64,QQ=="), "QQ==");
  EXPECT_EQ(conversation::cleanString("data:image/jpeg;base64,QQ=="), "QQ==");
  // Exactly one prefix is removed even when it is not at the start, so a doubled prefix leaves one
  // copy behind.
  EXPECT_EQ(conversation::cleanString("xdata:image/png;base64,data:image/png;base64,"), "xdata:image/png;base64,");

  struct ExtensionCase {
    std::string path, extension, type;
  };
  // The extension keeps its dot and its case, and a dot in a directory name does not count.
  // GetImgExtension lowercases supported extensions, while .bmp and an empty extension fail and
  // are logged.
  const ExtensionCase extensions[] = {{"C:\\pics\\A.JPG", ".JPG", "jpg"},    {"/p/a.b/c.png", ".png", "png"},
                                      {"x.jpeg", ".jpeg", "jpeg"},           {"/p/a.b/c", "", ""},
                                      {"c.bmp", ".bmp", ""},                 {"", "", ""}};
  for (const auto& c : extensions) {
    EXPECT_EQ(support::paths::extension(c.path), c.extension) << c.path;
    LogCapture log;
    auto type = conversation::GetImgExtension(c.extension);
    EXPECT_EQ(type.ok() ? *type : "", c.type) << c.path;
    if (c.type.empty()) {
      EXPECT_TRUE(log.contains("msg=\"extension not found " + c.extension + "\"")) << log.text();
    }
  }
}

TEST_F(Images, SavesClientPicturesUnderTheirFileId) {
  struct Case {
    std::string content, file, bytes;
  };
  // The saved file is named by the file id plus the detected type, so jpg and jpeg keep the
  // spelling the client sent.
  const Case cases[] = {
      {"data:image/png;base64," + support::base64::encode(png), "f1.png", png},
      {"data:image/jpeg;base64," + support::base64::encode(jpeg), "f1.jpeg", jpeg},
      {"data:image/jpg;base64," + support::base64::encode(jpeg), "f1.jpg", jpeg},
  };
  for (const auto& c : cases) {
    LogCapture log;
    auto type = conversation::SaveUpdatedImage(update("f1", c.content));
    ASSERT_TRUE(type.ok()) << type.message();
    EXPECT_EQ("f1." + *type, c.file);
    EXPECT_EQ(readBytes(images / c.file), c.bytes);
    EXPECT_TRUE(log.contains("level=debug msg=\"image saved to " + (images / c.file) + "\"")) << log.text();
  }
}

TEST_F(Images, RefusesClientPicturesThatCannotBeSaved) {
  const std::string good = "data:image/png;base64," + support::base64::encode(png);
  struct Case {
    std::optional<std::string> id, content;
    std::string logged;
  };
  // Every refusal is logged at error level. Without an id, the path in the message is empty. Ids
  // with separators, a drive colon or .. are refused before anything is written.
  const Case cases[] = {
      {"f", support::base64::encode(png), "imageType could not be detected for image content "},
      {"f", std::nullopt, "imageType could not be detected for image content \""},
      {"f", "data:image/png;base64,@@@", "base64 could not be decoded for : @@@"},
      // Names that would leave the image folder or name the folder itself.
      {"../escape", good, "file could not be created for image path ../escape"},
      {"a/b", good, "file could not be created for image path a/b"},
      {"c:x", good, "file could not be created for image path c:x"},
      {"..", good, "file could not be created for image path .."},
      {"", good, "file could not be created for image path \""},
      {std::nullopt, good, "file could not be created for image path \""},
  };
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_FALSE(conversation::SaveUpdatedImage(update(c.id, c.content)).ok()) << c.id.value_or("<absent>");
    EXPECT_TRUE(log.contains("level=error msg=\"" + c.logged)) << log.text();
  }
  // No case may leave a file in the folder or next to it.
  EXPECT_TRUE(fs::is_empty(images.path()));
  EXPECT_FALSE(fs::exists(fs::path(images.path()).parent_path() / "escape.png"));

  // With ImagePath set to a folder that does not exist, creating the file fails and the message
  // shows the full path under that folder.
  configs::EnvironmentVariables().ImagePath = images / "missing";
  LogCapture log;
  EXPECT_FALSE(conversation::SaveUpdatedImage(update("f", good)).ok());
  EXPECT_TRUE(log.contains("msg=\"file could not be created for image path " + (images / "missing/f.png")));
}

// Read by the picture's path, or in the image folder held open for a list of leakages: the
// same image, the same errors and log entries.
TEST_F(Images, ReadsStoredPictures) {
  writeBytes(images / "p.png", png);
  writeBytes(outside / "secret.png", "secret");
  using Read = std::function<support::Result<model::Image>(const mongoModel::Image&)>;
  const std::pair<const char*, Read> reads[] = {
      {"by path", [](const mongoModel::Image& stored) { return conversation::ReadImageAndConvert(stored); }},
      {"in the open folder",
       [](const mongoModel::Image& stored) {
         return conversation::ReadImageAndConvert(stored, conversation::OpenImageFolder());
       }},
  };
  // The stored name becomes Name, Checked becomes Selected, and the file's bytes come back Base64
  // encoded; ID stays empty.
  for (const auto& [how, read] : reads) {
    mongoModel::Image stored;
    stored.Src = "p.png";
    stored.Checked = true;
    auto image = read(stored);
    ASSERT_TRUE(image.ok()) << how << ": " << image.message();
    EXPECT_EQ(image->Name, "p.png");
    EXPECT_EQ(image->Contents, support::base64::encode(png)) << how;
    EXPECT_TRUE(image->Selected);
    EXPECT_EQ(image->ID, "");
    EXPECT_FALSE(image->OriginalImage);

    // An absent Src is refused before any file access, whereas an empty Src is tried and fails as
    // a missing file.
    EXPECT_EQ(read(mongoModel::Image{}).message(), "image src is empty") << how;
    // A relative path starting with .. must fail like a missing file, even though the target
    // exists.
    const std::string escape = "../" + fs::path(outside.path()).filename().string() + "/secret.png";
    for (std::string src : {std::string("gone.png"), escape, std::string()}) {
      LogCapture log;
      stored.Src = src;
      auto failed = read(stored);
      EXPECT_FALSE(failed.ok()) << how << " " << src;
      EXPECT_TRUE(log.contains("level=error msg=\"file not found ")) << how << " " << log.text();
      if (src == "gone.png") {
        EXPECT_EQ(failed.message(), "open " + (images / "gone.png") + ": No such file or directory") << how;
      }
    }
  }
}

TEST_F(Images, SavesPicturesOfTheDeviceImport) {
  writeBytes(outside / "IMG_01.JPG", jpeg);
  const std::vector<model::ImportImage> imports = {{outside / "other.png", ""}, {outside / "IMG_01.JPG", ""}};
  // Folder and name are matched without regard to case against the import paths; the copy is saved
  // as the new id plus the lowercased extension.
  auto saved = conversation::ReadImageAndSave(outside.path(), "img_01.jpg", "new-id", imports);
  ASSERT_TRUE(saved.ok()) << saved.message();
  ASSERT_EQ(saved->size(), 1u);
  EXPECT_EQ((*saved)[0].Src, "new-id.jpg");
  EXPECT_EQ((*saved)[0].Checked, true);
  EXPECT_EQ(readBytes(images / "new-id.jpg"), jpeg);

  LogCapture log;
  EXPECT_FALSE(conversation::ReadImageAndSave(outside.path(), "nothing.jpg", "id2", imports).ok());
  EXPECT_TRUE(log.contains("level=error msg=\"file not found \" error=")) << log.text();

  // Letters beyond ASCII match in either case too.
  fs::create_directory(outside / "Müller");
  writeBytes(outside / "Müller/Ärger.PNG", png);
  // Folder and file name differ in case from the import path, including letters beyond ASCII.
  auto umlauts = conversation::ReadImageAndSave(outside / "MÜLLER", "ärger.png", "id5", {{outside / "Müller/Ärger.PNG", ""}});
  ASSERT_TRUE(umlauts.ok()) << umlauts.message();
  EXPECT_EQ(readBytes(images / "id5.png"), png);

  writeBytes(outside / "pic.bmp", "BM");
  // These calls must fail, and the bmp must not have been copied.
  EXPECT_FALSE(conversation::ReadImageAndSave("", "pic.bmp", "id3", {{outside / "pic.bmp", ""}}).ok());
  EXPECT_FALSE(conversation::ReadImageAndSave("", "img_01.jpg", "../id4", imports).ok());
  EXPECT_FALSE(fs::exists(images / "id3.bmp"));
}

TEST_F(Images, SavesPicturesOfTheLegacyImportByTheirFormat) {
  struct Case {
    std::string bytes, format;
  };
  // The extension comes from the decoded bytes; the declared type image/whatever plays no part.
  const Case cases[] = {{png, "png"}, {gif, "gif"}, {jpeg, "jpeg"}};
  for (const auto& c : cases) {
    std::string encoded = support::base64::encode(c.bytes);
    encoded.insert(4, "\r\n");  // line breaks inside the Base64 are skipped
    auto path = conversation::SaveImageToDisk(images / "legacy", "data:image/whatever;base64," + encoded);
    ASSERT_TRUE(path.ok()) << c.format << ": " << path.message();
    EXPECT_EQ(*path, images / ("legacy." + c.format));
    EXPECT_EQ(readBytes(*path), c.bytes);
  }
  // Content without a ;base64, marker fails with the message "error".
  EXPECT_EQ(conversation::SaveImageToDisk(images / "x", support::base64::encode(png)).message(), "error");
  // Plain text, the first eight bytes of the PNG and a bare GIF signature are not recognised as
  // images.
  for (const std::string& bytes : {std::string("plain text"), png.substr(0, 8), std::string("GIF89a")}) {
    EXPECT_FALSE(conversation::SaveImageToDisk(images / "x", ";base64," + support::base64::encode(bytes)).ok());
  }
  EXPECT_FALSE(conversation::SaveImageToDisk(images / "x", ";base64,@@").ok());
  // A missing target folder makes the write fail.
  EXPECT_FALSE(conversation::SaveImageToDisk(images / "missing/x", ";base64," + support::base64::encode(gif)).ok());
}

}  // namespace
