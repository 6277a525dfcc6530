// SPDX-License-Identifier: Apache-2.0
// Container tools: tags and cover art in MP4 and CAF files.
#include "tools/container/metadata.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/container/byte_cursor.h"
#include "tools/container/byte_order.h"
#include "tools/container/container_error.h"
#include "tools/container/mp4_box_writer.h"

// MP4 keeps tags as items of 'ilst', each a box named for its field around
// a 'data' box: a type word (1 UTF-8 text, 0 binary, 13 JPEG, 14 PNG, 27
// BMP), a locale word and the value. Free-form items ('----') add 'mean'
// and 'name' boxes before 'data'. CAF keeps text pairs in its 'info' chunk.
namespace alacio {

const char kFreeFormNamespace[] = "org.alac-tools";
const size_t kMp4TagPaddingBytes = 8192;

namespace {

constexpr uint32_t kDataTypeBinary = 0;
constexpr uint32_t kDataTypeUtf8 = 1;
constexpr uint32_t kDataTypeJpeg = 13;
constexpr uint32_t kDataTypePng = 14;
constexpr uint32_t kDataTypeBmp = 27;

// Item types; the text items start with the byte 0xA9.
constexpr char kItemTitle[] = "\xA9nam";
constexpr char kItemArtist[] =
    "\xA9"
    "ART";
constexpr char kItemAlbum[] =
    "\xA9"
    "alb";
constexpr char kItemAlbumArtist[] = "aART";
constexpr char kItemDate[] =
    "\xA9"
    "day";
constexpr char kItemGenre[] = "\xA9gen";
constexpr char kItemComment[] =
    "\xA9"
    "cmt";
constexpr char kItemEncoder[] = "\xA9too";
constexpr char kItemTrack[] = "trkn";
constexpr char kItemDisc[] = "disk";
constexpr char kItemCover[] = "covr";
constexpr char kItemFreeForm[] = "----";
constexpr char kItemComposer[] = "\xA9wrt";

// CAF 'info' keys for the known fields.
constexpr char kCafTitle[] = "title";
constexpr char kCafArtist[] = "artist";
constexpr char kCafAlbum[] = "album";
constexpr char kCafAlbumArtist[] = "album artist";
constexpr char kCafDate[] = "recorded date";
constexpr char kCafYear[] = "year";
constexpr char kCafGenre[] = "genre";
constexpr char kCafComment[] = "comments";
constexpr char kCafEncoder[] = "encoding application";
constexpr char kCafComposer[] = "composer";
constexpr char kCafTrack[] = "track number";
constexpr char kCafDisc[] = "disc number";

// The text tags: the FLAC name, the MP4 item, the CAF key, the label for
// people, and the field that holds the first value (none: every value is
// in moreText). CAF has no keys for the sort orders: they keep the FLAC name.
struct TextTag {
  const char* name;
  const char* mp4Item;
  const char* cafKey;
  const char* label;
  std::string Tags::*field;
};
constexpr TextTag kTextTags[] = {
    {"TITLE", kItemTitle, kCafTitle, "title", &Tags::title},
    {"ARTIST", kItemArtist, kCafArtist, "artist", &Tags::artist},
    {"ALBUMARTIST", kItemAlbumArtist, kCafAlbumArtist, "album artist", &Tags::albumArtist},
    {"ALBUM", kItemAlbum, kCafAlbum, "album", &Tags::album},
    {"DATE", kItemDate, kCafDate, "date", &Tags::date},
    {"GENRE", kItemGenre, kCafGenre, "genre", &Tags::genre},
    {"COMMENT", kItemComment, kCafComment, "comment", &Tags::comment},
    {"ENCODER", kItemEncoder, kCafEncoder, "encoder", &Tags::encoder},
    {"COMPOSER", kItemComposer, kCafComposer, "composer", nullptr},
    {"TITLESORT", "sonm", "TITLESORT", "title sort", nullptr},
    {"ARTISTSORT", "soar", "ARTISTSORT", "artist sort", nullptr},
    {"ALBUMSORT", "soal", "ALBUMSORT", "album sort", nullptr},
    {"ALBUMARTISTSORT", "soaa", "ALBUMARTISTSORT", "album artist sort", nullptr},
    {"COMPOSERSORT", "soco", "COMPOSERSORT", "composer sort", nullptr},
};

// Other spellings of the names, as other tools write them.
constexpr std::pair<const char*, const char*> kNameAliases[] = {
    {"ALBUM ARTIST", "ALBUMARTIST"}, {"YEAR", "DATE"},
    {"DESCRIPTION", "COMMENT"},      {"TOTALTRACKS", "TRACKTOTAL"},
    {"TOTALDISCS", "DISCTOTAL"},
};

// Loads the first four bytes big-endian, the same form in which NextBox reads a box type, so the
// two can be compared directly. The string must have at least four characters.
uint32_t TypeOf(const char* item) { return LoadBE32(reinterpret_cast<const uint8_t*>(item)); }

std::string Upper(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // the bytes of non-ASCII UTF-8 text can be where char is signed.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool ParseCount(const std::string& text, uint32_t& value) {
  // Five digits are enough for 65535 and keep strtoul far from overflow. Signs, spaces and an
  // empty string are refused, and `value` is untouched on failure.
  if (text.empty() || text.size() > 5) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  const unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
  // Five digits can still reach 99999. The limit is that of the 16-bit words PutNumberItem writes.
  if (v > 0xFFFF) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

// "3" or "3/12"; the total is left alone when absent.
bool ParseNumberAndTotal(const std::string& text, uint32_t& number, uint32_t& total) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return ParseCount(text, number);
  // Only the first slash splits the text. In "3/12/4" the total would be "12/4", which ParseCount
  // refuses because of the slash.
  return ParseCount(text.substr(0, slash), number) && ParseCount(text.substr(slash + 1), total);
}

std::string NumberAndTotalText(uint32_t number, uint32_t total) {
  // A total of 0 means absent and is left out. A known total with no number gives "0/12", which
  // ParseNumberAndTotal can read back.
  return total != 0 ? std::to_string(number) + "/" + std::to_string(total) : std::to_string(number);
}

template <typename Matches>
void EraseEntries(std::vector<std::pair<std::string, std::string>>& entries, Matches matches) {
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](const auto& entry) { return matches(entry.first); }),
                entries.end());
}

// The name with its case and spelling as the table has it.
std::string CanonicalName(const std::string& name) {
  const std::string upper = Upper(name);
  for (const auto& [alias, canonical] : kNameAliases) {
    if (upper == alias) return canonical;
  }
  return upper;
}

const TextTag* FindTextTag(const std::string& canonicalName) {
  for (const TextTag& tag : kTextTags) {
    if (canonicalName == tag.name) return &tag;
  }
  return nullptr;
}

void AddTextValue(Tags& tags, const TextTag& tag, const std::string& value) {
  if (tag.field != nullptr && (tags.*tag.field).empty()) {
    tags.*tag.field = value;
  } else {
    tags.moreText.emplace_back(tag.name, value);
  }
}

std::vector<std::string> TextValues(const Tags& tags, const TextTag& tag) {
  std::vector<std::string> values;
  if (tag.field != nullptr && !(tags.*tag.field).empty()) values.push_back(tags.*tag.field);
  for (const auto& [name, value] : tags.moreText) {
    if (name == tag.name) values.push_back(value);
  }
  return values;
}

// ---------------------------------------------------------------- MP4

void PutDataBox(BoxWriter& b, uint32_t dataType, const void* value, size_t size) {
  const size_t data = b.Begin("data");
  b.sink().PutBE32(dataType);
  b.sink().PutBE32(0);  // locale
  b.sink().PutBytes(value, size);
  b.End(data);
}

// Several values of a tag are several 'data' boxes of its one item.
void PutTextItem(BoxWriter& b, const char* item, const std::vector<std::string>& values) {
  if (values.empty()) return;
  const size_t at = b.Begin(item);
  for (const std::string& text : values) PutDataBox(b, kDataTypeUtf8, text.data(), text.size());
  b.End(at);
}

// trkn: reserved, number, total, reserved; disk has no trailing word.
void PutNumberItem(BoxWriter& b, const char* item, uint32_t number, uint32_t total,
                   bool trailingWord) {
  if (number == 0 && total == 0) return;
  ByteSink value;
  value.PutBE16(0);
  value.PutBE16(number);
  value.PutBE16(total);
  if (trailingWord) value.PutBE16(0);
  const size_t at = b.Begin(item);
  PutDataBox(b, kDataTypeBinary, value.bytes().data(), value.size());
  b.End(at);
}

uint32_t CoverDataType(CoverArtType type) {
  switch (type) {
    case CoverArtType::kJpeg: return kDataTypeJpeg;
    case CoverArtType::kPng: return kDataTypePng;
    case CoverArtType::kBmp: return kDataTypeBmp;
    case CoverArtType::kUnknown: break;
  }
  // A picture of unknown type is stored as binary, which sends CoverTypeOfData to the picture's
  // first bytes when the file is read.
  return kDataTypeBinary;
}

// A declared picture type wins without a look at the data. Detection is used for the other type
// codes.
CoverArtType CoverTypeOfData(uint32_t dataType, const uint8_t* data, size_t size) {
  switch (dataType) {
    case kDataTypeJpeg: return CoverArtType::kJpeg;
    case kDataTypePng: return CoverArtType::kPng;
    case kDataTypeBmp: return CoverArtType::kBmp;
    default: return DetectCoverArtType(data, size);
  }
}

void PutFreeFormItem(BoxWriter& b, const std::string& name,
                     const std::vector<std::string>& values) {
  ByteSink& s = b.sink();
  const size_t at = b.Begin(kItemFreeForm);
  const size_t mean = b.BeginFull("mean", 0);
  s.PutBytes(kFreeFormNamespace, std::strlen(kFreeFormNamespace));
  b.End(mean);
  const size_t nameBox = b.BeginFull("name", 0);
  s.PutBytes(name.data(), name.size());
  b.End(nameBox);
  for (const std::string& value : values) PutDataBox(b, kDataTypeUtf8, value.data(), value.size());
  b.End(at);
}

// One child box as NextBox returns it; `body` covers what follows the 8-byte header.
struct Box {
  uint32_t type = 0;
  ByteCursor body{nullptr, 0};
};

// Returns false only at the exact end of the parent; a truncated or overrunning box throws
// instead. Every successful call consumes at least the 8 header bytes, so a loop over NextBox
// ends.
bool NextBox(ByteCursor& parent, Box& box) {
  if (parent.AtEnd()) return false;
  const uint64_t start = parent.Offset();
  const uint64_t size = parent.BE32("metadata box size");
  box.type = parent.BE32("metadata box type");
  // Testing for less than 8 first keeps the subtraction from wrapping. It also refuses the MP4
  // size values 0 (box runs to the end) and 1 (64-bit size follows). The message adds 8 to the
  // remaining bytes because the header has already been read.
  if (size < 8 || size - 8 > parent.Remaining()) {
    throw ContainerError("metadata box '" + FourCCText(box.type) + "' declares " +
                             std::to_string(size) + " bytes, " +
                             std::to_string(parent.Remaining() + 8) + " remain",
                         start);
  }
  box.body = parent.Sub(static_cast<size_t>(size - 8), "metadata box body");
  return true;
}

std::string TextOf(const ByteCursor& c) {
  return std::string(reinterpret_cast<const char*>(c.Here()), c.Remaining());
}

// The values of an item's 'data' boxes, with their types.
struct ItemValue {
  uint32_t dataType;
  ByteCursor value;
};
std::vector<ItemValue> ItemData(ByteCursor item) {
  std::vector<ItemValue> values;
  Box box;
  while (NextBox(item, box)) {
    if (box.type != FourCC("data")) continue;
    const uint32_t dataType = box.body.BE32("'data' type") & 0xFFFFFFu;
    box.body.Skip(4, "'data' locale");
    values.push_back({dataType, box.body});
  }
  return values;
}

void ParseNumberPair(ByteCursor value, uint32_t& number, uint32_t& total) {
  // Six bytes cover the reserved word, number and total, so both the 8-byte track and the 6-byte
  // disc form fit. A shorter value leaves the numbers as they were.
  if (value.Remaining() < 6) return;
  value.Skip(2, "reserved");
  number = value.BE16("number");
  total = value.BE16("total");
}

void ParseFreeForm(ByteCursor item, Tags& tags) {
  std::string name;
  std::vector<std::string> values;
  Box box;
  while (NextBox(item, box)) {
    if (box.type == FourCC("name")) {
      box.body.Skip(4, "'name' version");
      name = TextOf(box.body);
    } else if (box.type == FourCC("data")) {
      box.body.Skip(8, "'data' type and locale");
      values.push_back(TextOf(box.body));
    }
  }
  if (name.empty()) return;
  for (const std::string& value : values) tags.freeForm.emplace_back(name, value);
}

void ParseItem(const Box& item, Tags& tags) {
  if (item.type == TypeOf(kItemFreeForm)) {
    ParseFreeForm(item.body, tags);
    return;
  }
  if (item.type == TypeOf(kItemCover)) {
    // Each 'data' box of 'covr' is one picture.
    ByteCursor children = item.body;
    Box box;
    while (NextBox(children, box)) {
      if (box.type != FourCC("data")) continue;
      const uint32_t dataType = box.body.BE32("'data' type") & 0xFFFFFFu;
      box.body.Skip(4, "'data' locale");
      CoverArt cover;
      cover.type = CoverTypeOfData(dataType, box.body.Here(), box.body.Remaining());
      cover.bytes.assign(box.body.Here(), box.body.Here() + box.body.Remaining());
      tags.covers.push_back(std::move(cover));
    }
    return;
  }
  const std::vector<ItemValue> values = ItemData(item.body);
  if (values.empty()) return;
  for (const TextTag& tag : kTextTags) {
    if (item.type == TypeOf(tag.mp4Item)) {
      for (const ItemValue& v : values) AddTextValue(tags, tag, TextOf(v.value));
      return;
    }
  }
  if (item.type == TypeOf(kItemTrack))
    ParseNumberPair(values[0].value, tags.track, tags.trackTotal);
  if (item.type == TypeOf(kItemDisc)) ParseNumberPair(values[0].value, tags.disc, tags.discTotal);
}

// ---------------------------------------------------------------- CAF

void PutCString(ByteSink& s, const std::string& text) {
  // A NUL inside the text would end it early; stop there.
  const size_t n = text.find('\0');
  // Without the cut, a reader would take the rest of the text as the next string, and all keys and
  // values after it would be shifted.
  s.PutBytes(text.data(), n == std::string::npos ? text.size() : n);
  s.PutU8(0);
}

// Returns the text up to the NUL and moves the cursor past the NUL, ready for the next string. The
// search is bounded by the bytes that remain, so it can't run off the chunk.
std::string TakeCString(ByteCursor& in) {
  const uint8_t* start = in.Here();
  const void* nul = std::memchr(start, 0, in.Remaining());
  if (nul == nullptr) in.Fail("'info' entry is not NUL-terminated");
  const size_t n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - start);
  in.Skip(n + 1, "'info' text");
  return std::string(reinterpret_cast<const char*>(start), n);
}

}  // namespace

bool Tags::Empty() const {
  return title.empty() && artist.empty() && album.empty() && albumArtist.empty() && date.empty() &&
         genre.empty() && comment.empty() && encoder.empty() && track == 0 && trackTotal == 0 &&
         disc == 0 && discTotal == 0 && moreText.empty() && freeForm.empty() && covers.empty();
}

std::string SetTagFromAssignment(Tags& tags, const std::string& assignment) {
  const size_t equals = assignment.find('=');
  if (equals == std::string::npos) return "'" + assignment + "' is not NAME=VALUE";
  if (equals == 0) return "'" + assignment + "' has no field name";
  const std::string name = CanonicalName(assignment.substr(0, equals));
  const std::string value = assignment.substr(equals + 1);
  if (const TextTag* tag = FindTextTag(name)) {
    AddTextValue(tags, *tag, value);
    return "";
  }
  bool ok = true;
  if (name == "TRACKNUMBER") {
    ok = ParseNumberAndTotal(value, tags.track, tags.trackTotal);
  } else if (name == "TRACKTOTAL") {
    ok = ParseCount(value, tags.trackTotal);
  } else if (name == "DISCNUMBER") {
    ok = ParseNumberAndTotal(value, tags.disc, tags.discTotal);
  } else if (name == "DISCTOTAL") {
    ok = ParseCount(value, tags.discTotal);
  } else {
    tags.freeForm.emplace_back(assignment.substr(0, equals), value);
  }
  if (!ok) return name + " needs a number from 0 to 65535 (or N/TOTAL), not '" + value + "'";
  return "";
}

void RemoveTag(Tags& tags, const std::string& name) {
  const std::string canonical = CanonicalName(name);
  if (const TextTag* tag = FindTextTag(canonical)) {
    if (tag->field != nullptr) (tags.*tag->field).clear();
    EraseEntries(tags.moreText, [&](const std::string& entry) { return entry == tag->name; });
  } else if (canonical == "TRACKNUMBER") {
    tags.track = tags.trackTotal = 0;
  } else if (canonical == "TRACKTOTAL") {
    tags.trackTotal = 0;
  } else if (canonical == "DISCNUMBER") {
    tags.disc = tags.discTotal = 0;
  } else if (canonical == "DISCTOTAL") {
    tags.discTotal = 0;
  } else {
    EraseEntries(tags.freeForm,
                 [&](const std::string& entry) { return Upper(entry) == canonical; });
  }
}

std::vector<std::pair<std::string, std::string>> TextTagValues(const Tags& tags) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const TextTag& tag : kTextTags) {
    for (const std::string& value : TextValues(tags, tag)) out.emplace_back(tag.label, value);
  }
  return out;
}

const char* CoverArtTypeName(CoverArtType type) {
  switch (type) {
    case CoverArtType::kJpeg: return "JPEG";
    case CoverArtType::kPng: return "PNG";
    case CoverArtType::kBmp: return "BMP";
    case CoverArtType::kUnknown: break;
  }
  return "unknown";
}

// Each test checks the size before it touches the data, so empty or very short input is reported
// as unknown.
CoverArtType DetectCoverArtType(const uint8_t* data, size_t size) {
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
    return CoverArtType::kJpeg;
  }
  if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1A\n", 8) == 0) return CoverArtType::kPng;
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return CoverArtType::kBmp;
  return CoverArtType::kUnknown;
}

std::vector<uint8_t> BuildMp4Ilst(const Tags& tags) {
  if (tags.Empty()) return {};
  BoxWriter b;
  const size_t ilst = b.Begin("ilst");
  for (const TextTag& tag : kTextTags) {
    PutTextItem(b, tag.mp4Item, TextValues(tags, tag));
    if (tag.field == &Tags::genre) {
      PutNumberItem(b, kItemTrack, tags.track, tags.trackTotal, true);
      PutNumberItem(b, kItemDisc, tags.disc, tags.discTotal, false);
    }
  }
  if (!tags.covers.empty()) {
    const size_t covr = b.Begin(kItemCover);
    for (const CoverArt& cover : tags.covers) {
      PutDataBox(b, CoverDataType(cover.type), cover.bytes.data(), cover.bytes.size());
    }
    b.End(covr);
  }
  // The values of one name go into one item, in the order of its first.
  std::vector<std::pair<std::string, std::vector<std::string>>> freeForm;
  for (const auto& tag : tags.freeForm) {
    const std::string& name = tag.first;
    auto same = std::find_if(freeForm.begin(), freeForm.end(),
                             [&name](const auto& entry) { return entry.first == name; });
    if (same == freeForm.end()) same = freeForm.insert(freeForm.end(), {name, {}});
    same->second.push_back(tag.second);
  }
  for (const auto& [name, values] : freeForm) PutFreeFormItem(b, name, values);
  b.End(ilst);
  return std::move(b.sink().bytes());
}

std::vector<uint8_t> BuildMp4Udta(const Tags& tags) {
  const std::vector<uint8_t> ilst = BuildMp4Ilst(tags);
  if (ilst.empty()) return {};
  BoxWriter b;
  ByteSink& s = b.sink();
  const size_t udta = b.Begin("udta");
  const size_t meta = b.BeginFull("meta", 0);
  const size_t hdlr = b.BeginFull("hdlr", 0);
  s.PutBE32(0);
  s.PutFourCC("mdir");
  s.PutZeros(12);
  s.PutU8(0);  // empty name
  b.End(hdlr);
  s.PutBytes(ilst.data(), ilst.size());
  // Room for the tags to grow, as flac leaves a padding block: tag editors
  // (mutagen among them) take a 'free' box beside 'ilst' and rewrite the
  // tags in place, where without one every edit that adds a byte moves the
  // audio, rewriting the whole file.
  const size_t padding = b.Begin("free");
  s.PutZeros(kMp4TagPaddingBytes - 8);
  b.End(padding);
  b.End(meta);
  b.End(udta);
  return std::move(s.bytes());
}

Tags ParseMp4Ilst(const uint8_t* body, size_t size, uint64_t base) {
  Tags tags;
  ByteCursor items(body, size, base);
  Box item;
  while (NextBox(items, item)) ParseItem(item, tags);
  return tags;
}

Tags ParseMp4Udta(const uint8_t* body, size_t size, uint64_t base) {
  ByteCursor children(body, size, base);
  Box box;
  while (NextBox(children, box)) {
    if (box.type != FourCC("meta")) continue;
    ByteCursor meta = box.body;
    // 'meta' is usually a full box; some writers leave out version and flags.
    if (meta.Remaining() >= 8 && LoadBE32(meta.Here() + 4) != FourCC("hdlr")) {
      // In the short form the body starts with the size and type of 'hdlr', so that type stands at
      // byte 4. With version and flags in front, byte 4 holds the size of 'hdlr' instead, and the
      // 4 extra bytes must be skipped before NextBox can read a header.
      meta.Skip(4, "'meta' version");
    }
    Box child;
    while (NextBox(meta, child)) {
      if (child.type == FourCC("ilst")) {
        // Passing the body's own offset as the base keeps error positions counted from the same
        // origin as the caller's. The first 'ilst' found ends the search.
        return ParseMp4Ilst(child.body.Here(), child.body.Remaining(), child.body.Offset());
      }
    }
  }
  // A 'udta' box without 'meta' or 'ilst' is not an error; it just gives empty tags.
  return Tags();
}

// A tag with several values is several entries with the same key.
std::vector<uint8_t> BuildCafInfo(const Tags& tags) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const TextTag& tag : kTextTags) {
    for (const std::string& value : TextValues(tags, tag)) entries.emplace_back(tag.cafKey, value);
  }
  if (tags.track != 0 || tags.trackTotal != 0) {
    entries.emplace_back(kCafTrack, NumberAndTotalText(tags.track, tags.trackTotal));
  }
  if (tags.disc != 0 || tags.discTotal != 0) {
    entries.emplace_back(kCafDisc, NumberAndTotalText(tags.disc, tags.discTotal));
  }
  for (const auto& tag : tags.freeForm) entries.push_back(tag);
  if (entries.empty()) return {};
  ByteSink s;
  s.PutBE32(static_cast<uint32_t>(entries.size()));
  for (const auto& entry : entries) {
    PutCString(s, entry.first);
    PutCString(s, entry.second);
  }
  return std::move(s.bytes());
}

Tags ParseCafInfo(const uint8_t* data, size_t size, uint64_t base) {
  Tags tags;
  ByteCursor in(data, size, base);
  const uint32_t count = in.BE32("'info' entry count");
  // Each entry takes at least two bytes (two empty strings).
  if (count > in.Remaining() / 2) {
    in.Fail("'info' lists " + std::to_string(count) + " entries in " +
            std::to_string(in.Remaining()) + " bytes");
  }
  for (uint32_t i = 0; i < count; ++i) {
    const std::string key = TakeCString(in);
    const std::string value = TakeCString(in);
    const TextTag* tag = nullptr;
    for (const TextTag& t : kTextTags) {
      if (key == t.cafKey) tag = &t;
    }
    if (key == kCafYear) tag = FindTextTag("DATE");
    bool known = tag != nullptr;
    if (tag != nullptr) {
      AddTextValue(tags, *tag, value);
    } else if (key == kCafTrack) {
      known = ParseNumberAndTotal(value, tags.track, tags.trackTotal);
    } else if (key == kCafDisc) {
      known = ParseNumberAndTotal(value, tags.disc, tags.discTotal);
    }
    if (!known) tags.freeForm.emplace_back(key, value);
  }
  return tags;
}

}  // namespace alacio
