// SPDX-License-Identifier: Apache-2.0
// Container tests: tags and cover art through their MP4 and CAF forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/container/byte_order.h"
#include "tools/container/container_error.h"
#include "tools/container/metadata.h"

namespace {

using alacio::Tags;

Tags FullTags() {
  Tags t;
  t.title = "T\xC3\xADtulo";  // UTF-8 passes through
  t.artist = "Artist";
  t.album = "Album";
  t.albumArtist = "Album Artist";
  t.date = "2024-05-01";
  t.genre = "Ambient";
  t.comment = "line one\nline two";
  t.encoder = "alacenc 1.0";
  t.track = 3;
  t.trackTotal = 12;
  t.disc = 1;
  t.discTotal = 2;
  // In the order the writers keep: the values of one name together.
  t.moreText = {{"ARTIST", "Second Artist"}, {"COMPOSER", "C"}, {"ARTISTSORT", "Artist, The"}};
  t.freeForm = {{"MOOD", "calm"}, {"MOOD", "bright"}, {"ISRC", "XX0000000000"}};
  return t;
}

void ExpectSameText(const Tags& a, const Tags& b) {
  EXPECT_EQ(a.title, b.title);
  EXPECT_EQ(a.artist, b.artist);
  EXPECT_EQ(a.album, b.album);
  EXPECT_EQ(a.albumArtist, b.albumArtist);
  EXPECT_EQ(a.date, b.date);
  EXPECT_EQ(a.genre, b.genre);
  EXPECT_EQ(a.comment, b.comment);
  EXPECT_EQ(a.encoder, b.encoder);
  EXPECT_EQ(a.track, b.track);
  EXPECT_EQ(a.trackTotal, b.trackTotal);
  EXPECT_EQ(a.disc, b.disc);
  EXPECT_EQ(a.discTotal, b.discTotal);
  EXPECT_EQ(a.moreText, b.moreText);
  EXPECT_EQ(a.freeForm, b.freeForm);
}

TEST(Metadata, Mp4UdtaRoundTripsTagsAndCovers) {
  Tags tags = FullTags();
  alacio::CoverArt jpeg;
  jpeg.bytes = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
  jpeg.type = alacio::DetectCoverArtType(jpeg.bytes.data(), jpeg.bytes.size());
  alacio::CoverArt png;
  png.bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 9};
  png.type = alacio::DetectCoverArtType(png.bytes.data(), png.bytes.size());
  tags.covers = {jpeg, png};
  const std::vector<uint8_t> udta = alacio::BuildMp4Udta(tags);
  ASSERT_GE(udta.size(), 8u);
  EXPECT_EQ(alacio::LoadBE32(udta.data()), udta.size());
  const Tags back = alacio::ParseMp4Udta(udta.data() + 8, udta.size() - 8, 8);
  ExpectSameText(tags, back);
  ASSERT_EQ(back.covers.size(), 2u);
  EXPECT_EQ(back.covers[0].type, alacio::CoverArtType::kJpeg);
  EXPECT_EQ(back.covers[0].bytes, jpeg.bytes);
  EXPECT_EQ(back.covers[1].type, alacio::CoverArtType::kPng);
  EXPECT_EQ(back.covers[1].bytes, png.bytes);
  // The tags end 'meta' and 'udta' with the room for editors to retag in.
  const size_t padding = alacio::kMp4TagPaddingBytes;
  ASSERT_GT(udta.size(), padding);
  EXPECT_EQ(alacio::LoadBE32(udta.data() + udta.size() - padding), padding);
  EXPECT_EQ(alacio::LoadBE32(udta.data() + udta.size() - padding + 4), alacio::FourCC("free"));
}

TEST(Metadata, CafInfoRoundTripsTextAndNumbers) {
  const Tags tags = FullTags();
  const std::vector<uint8_t> info = alacio::BuildCafInfo(tags);
  ExpectSameText(tags, alacio::ParseCafInfo(info.data(), info.size()));
  // With nothing to store, both builders return no bytes at all rather than an empty chunk or box.
  EXPECT_TRUE(alacio::BuildCafInfo(Tags()).empty());
  EXPECT_TRUE(alacio::BuildMp4Udta(Tags()).empty());
}

TEST(Metadata, DamagedPayloadsThrowInsteadOfOverrunning) {
  const std::vector<uint8_t> info = alacio::BuildCafInfo(FullTags());
  // Cut inside the last string: its NUL is gone.
  EXPECT_THROW(alacio::ParseCafInfo(info.data(), info.size() - 1), alacio::ContainerError);
  std::vector<uint8_t> huge = info;
  // The 'info' chunk opens with its big-endian entry count. The strings stay intact while the
  // count claims about four billion of them.
  alacio::StoreBE32(huge.data(), 0xFFFFFFFFu);
  EXPECT_THROW(alacio::ParseCafInfo(huge.data(), huge.size()), alacio::ContainerError);
  std::vector<uint8_t> ilst = alacio::BuildMp4Ilst(FullTags());
  alacio::StoreBE32(ilst.data() + 8, 0x7FFFFFFFu);  // first item overruns 'ilst'
  EXPECT_THROW(alacio::ParseMp4Ilst(ilst.data() + 8, ilst.size() - 8), alacio::ContainerError);
}

TEST(Metadata, AssignmentsFillFieldsOrFreeFormTags) {
  Tags t;
  // An empty return means success; otherwise the string describes the problem. Known keys match in
  // any letter case, an unknown key keeps its spelling as a free-form tag, and the split is at the
  // first '=', so "Mood=a=b" gives the value "a=b".
  EXPECT_EQ(alacio::SetTagFromAssignment(t, "title=Song"), "");
  EXPECT_EQ(alacio::SetTagFromAssignment(t, "TRACKNUMBER=4/9"), "");
  EXPECT_EQ(alacio::SetTagFromAssignment(t, "DiscNumber=2"), "");
  EXPECT_EQ(alacio::SetTagFromAssignment(t, "Mood=a=b"), "");
  EXPECT_EQ(t.title, "Song");
  EXPECT_EQ(t.track, 4u);
  EXPECT_EQ(t.trackTotal, 9u);
  EXPECT_EQ(t.disc, 2u);
  ASSERT_EQ(t.freeForm.size(), 1u);
  EXPECT_EQ(t.freeForm[0].first, "Mood");
  EXPECT_EQ(t.freeForm[0].second, "a=b");
  // In order: no '=', an empty key, a value that is no number, a number too big for 16 bits, and a
  // slash with no total after it.
  for (const char* bad : {"TITLE", "=x", "TRACKNUMBER=x", "DISCNUMBER=70000", "TRACKNUMBER=1/"}) {
    EXPECT_NE(alacio::SetTagFromAssignment(t, bad), "") << bad;
  }
}

// Other taggers keep several values of an item as several 'data' boxes,
// and the sort orders as items of their own.
TEST(Metadata, Mp4ItemsWithSeveralValuesAndSortItems) {
  const auto item = [](const char* type, std::vector<std::string> values) {
    alacio::ByteSink body;
    for (const std::string& v : values) {
      body.PutBE32(static_cast<uint32_t>(16 + v.size()));
      body.PutFourCC("data");
      body.PutBE32(1);  // UTF-8
      body.PutBE32(0);
      body.PutBytes(v.data(), v.size());
    }
    alacio::ByteSink box;
    box.PutBE32(static_cast<uint32_t>(8 + body.size()));
    box.PutBytes(type, 4);
    box.PutBytes(body.bytes().data(), body.size());
    return box.bytes();
  };
  std::vector<uint8_t> ilst;
  for (const auto& i :
       {item("\xA9"
             "ART",
             {"one", "two"}),
        item("soar", {"one, the"}), item("sonm", {"song, a"}), item("\xA9wrt", {"writer"})}) {
    ilst.insert(ilst.end(), i.begin(), i.end());
  }
  const Tags t = alacio::ParseMp4Ilst(ilst.data(), ilst.size());
  EXPECT_EQ(t.artist, "one");
  const std::vector<std::pair<std::string, std::string>> expected = {{"artist", "one"},
                                                                     {"artist", "two"},
                                                                     {"composer", "writer"},
                                                                     {"title sort", "song, a"},
                                                                     {"artist sort", "one, the"}};
  EXPECT_EQ(alacio::TextTagValues(t), expected);
  // Written back: one item per tag, its values in order.
  const std::vector<uint8_t> built = alacio::BuildMp4Ilst(t);
  const std::string text(built.begin(), built.end());
  EXPECT_EQ(text.find("\xA9"
                      "ART"),
            text.rfind("\xA9"
                       "ART"));
  EXPECT_LT(text.find("one"), text.find("two"));
}

TEST(Metadata, RemoveTagClearsEveryValueOfOneName) {
  Tags t = FullTags();
  alacio::RemoveTag(t, "artist");
  EXPECT_EQ(t.artist, "");
  EXPECT_EQ(t.moreText.size(), 2u);
  alacio::RemoveTag(t, "Mood");
  EXPECT_EQ(t.freeForm,
            (std::vector<std::pair<std::string, std::string>>{{"ISRC", "XX0000000000"}}));
  alacio::RemoveTag(t, "TRACKNUMBER");
  EXPECT_EQ(t.track + t.trackTotal, 0u);
  // A second value of a field that is set goes to moreText.
  EXPECT_EQ(alacio::SetTagFromAssignment(t, "TITLE=Another"), "");
  EXPECT_EQ(t.title, "T\xC3\xADtulo");
  EXPECT_EQ(t.moreText.back(), (std::pair<std::string, std::string>{"TITLE", "Another"}));
}

}  // namespace
