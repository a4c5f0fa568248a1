// ID3 tag reader: ID3v2.2, 2.3 and 2.4 tags at the current file position and an
// ID3v1 tag in the last 128 bytes of the file.
#pragma once
#include <cstddef>
#include <cstdint>

struct media_object_t;

// The tag record, zeroed at the start of every read.
struct id3_tag_t {
  uint16_t artist[31];  // UCS-2LE, 0-terminated
  uint16_t title[31];
  uint16_t album[31];
  char year[8];
  char genre[31];  // single-byte text
  uint8_t track;
  uint8_t track_total;
  uint8_t lyrics;  // 1 when a USLT/SYLT (ULT/SLT) frame is present
  uint32_t picture_offset;  // file offset of a JPEG picture's data
  uint32_t picture_length;
};

enum : int {
  ID3_ERR_READ = -1501,
  ID3_ERR_V1_TAG = -1510,
  ID3_ERR_VERSION = -1511,
  ID3_ERR_V22_FLAGS = -1513,
  ID3_ERR_V23_FLAGS = -1514,
  ID3_ERR_V23_EXTENDED = -1515,
  ID3_ERR_V24_FLAGS = -1516,
  ID3_ERR_V24_EXTENDED = -1517,
  ID3_ERR_GENRE = -1518,
};

constexpr int ID3_GENRE_COUNT = 148;
// The name of a genre of the extended ID3v1 list, or nullptr for 148 and above.
const char* id3_genre_name(unsigned index);

// Reads the tags of the file open in the disk-layer slot, from its current position.
// 1 or 0 on success, a negative code on failure (see the enum).
int id3_read_slot(int slot, id3_tag_t* tag);
// The same for the file of a media object (its handle).
int id3_read(media_object_t* mo, id3_tag_t* tag);

// Expands a genre text ("(17)", "((", "(RX)", "(CR)" references) into genre
// (31 bytes); limit is the text's length. 0, or ID3_ERR_GENRE.
int id3_expand_genre(const char* text, size_t limit, char* genre);
