// SPDX-License-Identifier: Apache-2.0
// Container tools: the tags and cover art of a file, and their MP4
// ('moov/udta/meta/ilst') and CAF ('info' chunk) forms.
#ifndef TOOLS_CONTAINER_METADATA_H
#define TOOLS_CONTAINER_METADATA_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace alacio {

enum class CoverArtType { kJpeg, kPng, kBmp, kUnknown };

struct CoverArt {
  CoverArtType type = CoverArtType::kUnknown;
  std::vector<uint8_t> bytes;
};

// Text is UTF-8. Numbers are 0 when absent. A text tag may have several
// values (two artists): the first is its field, the others are in
// moreText under the tag's name.
struct Tags {
  std::string title, artist, album, albumArtist, date, genre, comment, encoder;
  uint32_t track = 0, trackTotal = 0, disc = 0, discTotal = 0;
  // The values beyond the first of the fields above, and the tags that MP4
  // keeps as items of their own but that have no field here (COMPOSER and
  // the sort orders TITLESORT, ARTISTSORT, ALBUMSORT, ALBUMARTISTSORT,
  // COMPOSERSORT), by their FLAC names: {"ARTIST", "the second artist"}.
  std::vector<std::pair<std::string, std::string>> moreText;
  std::vector<std::pair<std::string, std::string>> freeForm;  // name, value
  std::vector<CoverArt> covers;

  bool Empty() const;
};

// Adds a tag from a NAME=VALUE pair named as in FLAC's comments (TITLE,
// ARTIST, ALBUM, ALBUMARTIST, DATE, TRACKNUMBER ("3" or "3/12"),
// TRACKTOTAL, DISCNUMBER, DISCTOTAL, GENRE, COMMENT or DESCRIPTION,
// ENCODER, COMPOSER, the sort orders; any case). A text tag that has a
// value gets another; a number is replaced. Any other name becomes a
// free-form tag. Returns an empty string, or what is wrong (no '=', an
// empty name, a bad number).
std::string SetTagFromAssignment(Tags& tags, const std::string& assignment);

// Removes every value of the tag NAME (as SetTagFromAssignment names it).
void RemoveTag(Tags& tags, const std::string& name);

// Every value of the text tags, in the order the writers store them, each
// with its label for people ("artist", "artist sort").
std::vector<std::pair<std::string, std::string>> TextTagValues(const Tags& tags);

// "JPEG", "PNG", "BMP" or "unknown"; and the type a picture's first bytes show.
const char* CoverArtTypeName(CoverArtType type);
CoverArtType DetectCoverArtType(const uint8_t* data, size_t size);

// The whole 'ilst' box (header included) for the tags, cover art and
// free-form tags. Free-form items carry kFreeFormNamespace in their 'mean'
// box. Empty when there is nothing to store.
std::vector<uint8_t> BuildMp4Ilst(const Tags& tags);

// The whole 'udta' box: 'meta' (with its 'hdlr') around BuildMp4Ilst and a
// 'free' box of kMp4TagPaddingBytes after it, the room tag editors retag in.
// Empty when there is nothing to store.
std::vector<uint8_t> BuildMp4Udta(const Tags& tags);

// Parses the body of an 'ilst' box, or of a 'udta' box (finding 'meta' and
// 'ilst' inside; a 'meta' box with or without version and flags). Items it
// does not know are skipped; free-form items keep their name, whatever
// their namespace. Throws ContainerError (offsets counted from `base`) for
// boxes that overrun their parent.
Tags ParseMp4Ilst(const uint8_t* body, size_t size, uint64_t base = 0);
Tags ParseMp4Udta(const uint8_t* body, size_t size, uint64_t base = 0);

// The CAF 'info' chunk payload: a big-endian entry count, then key and
// value pairs as NUL-terminated UTF-8. CAF has no cover art: covers are not
// stored (the caller warns). Empty when there is nothing to store.
std::vector<uint8_t> BuildCafInfo(const Tags& tags);

// Parses an 'info' chunk payload. Throws ContainerError when an entry runs
// past the chunk.
Tags ParseCafInfo(const uint8_t* data, size_t size, uint64_t base = 0);

// The namespace written into free-form MP4 items; readers match by name.
extern const char kFreeFormNamespace[];
// The size of the 'free' box (header included) after the MP4 tags.
extern const size_t kMp4TagPaddingBytes;

}  // namespace alacio

#endif  // TOOLS_CONTAINER_METADATA_H
