// Decoding of the welcome's map and of tick messages from parsed JSON text,
// including malformed but parsable messages.
//
// Index (test suites)
//   - Word lookups     TileShapeFromChar, WordLookups
//   - Track decoding   DecodeTrackMap
//   - Tick decoding    DecodeGameState
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cfloat>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "model/model.h"
#include "text/text.h"

namespace kartpilot {
namespace {

// Runs JSON text through cJSON and the two decoders, then compares the decoded structures field by
// field. The text goes through parse into map_of or state_of, and grid_text turns a decoded grid
// back into a string so that one comparison covers its cells. Many tests are tables whose loop
// traces the current row, so a failure names its input. The expected values pin the fallbacks for
// malformed messages: grass, no power-up, green, zero and blank tiles, with a list entry kept
// rather than dropped. Each test builds its own input and shares no state, so their order does not
// matter.
constexpr float inf = std::numeric_limits<float>::infinity();

// The check is an EXPECT because gtest's ASSERT macros need a function that returns void. After a
// failed parse the caller therefore still hands a null pointer to the decoder, which the tests
// with nullptr expect to give empty lists.
Json parse(const std::string& text) {
  Json json(cJSON_Parse(text.c_str()));
  // The excerpt is capped because the grids from tall_tiles run to about 200,000 characters.
  // Starting at position 0, substr also accepts texts shorter than 200.
  EXPECT_NE(json, nullptr) << "not JSON: " << text.substr(0, 200);
  return json;
}

// The parsed tree is a temporary that ends with this statement, so the tests can look only at
// values the decoder has put into the returned map.
TrackMap map_of(const std::string& text) { return decode_track_map(parse(text).get()); }

GameState state_of(const std::string& text) { return decode_game_state(parse(text).get()); }

// The character of a piece, '.' for blank and '?' for a value no piece has.
char shape_char(TileShape shape) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point here
  // when a shape is added. A value outside the enumeration falls through to the '?' below.
  switch (shape) {
    case TileShape::horizontal: return '-';
    case TileShape::vertical: return '|';
    case TileShape::corner_se: return '/';
    case TileShape::corner_sw: return '`';
    case TileShape::corner_ne: return '\\';
    case TileShape::corner_nw: return ',';
    case TileShape::crossing: return '+';
    case TileShape::blank: return '.';
  }
  return '?';
}

// The grid written with the map's own characters, '.' for blank. Cells that a
// resize added and no row wrote are 0, i.e. '-'.
std::string grid_text(const TrackMap& track) {
  // Cells are joined in storage order with no mark between rows, so a 2 x 3 and a 3 x 2 grid of
  // crossings give the same text. Callers that care about the shape have to check rows and columns
  // as well.
  std::string text;
  for (TileShape shape : track.tiles) text += shape_char(shape);
  return text;
}

// "tiles" of `rows` rows, all empty except row `long_row` with `length`
// entries "+", and a final row `last` entries long (if rows > long_row + 1).
std::string tall_tiles(size_t rows, size_t long_row, size_t length, size_t last) {
  // For example, tall_tiles(3, 1, 2, 1) gives [[],["+","+"],["+"]]. Empty rows cost three
  // characters each, which lets a short text ask for a very large grid.
  std::string text = "[";
  for (size_t y = 0; y < rows; ++y) {
    // The long row is tested first, so when it is also the final row its length wins and `last`
    // has no effect. The calls with long_row equal to rows - 1 rely on this.
    const size_t n = y == long_row ? length : (y + 1 == rows ? last : 0);
    text += '[';
    for (size_t x = 0; x < n; ++x) {
      // The comma goes before each entry except the first, and the row separator below is left out
      // after the final row, because JSON allows no trailing comma.
      text += x == 0 ? "\"+\"" : ",\"+\"";
    }
    text += y + 1 == rows ? "]" : "],";
  }
  return text + "]";
}

//-----------------------------------------------------------------------------
// Word lookups
//-----------------------------------------------------------------------------

TEST(TileShapeFromChar, OnlyTheFirstByteCounts) {
  struct Case {
    const char* text;
    TileShape expected;
  };
  // "+-" and "-x" show that what follows the first byte is ignored, while "x-" shows that later
  // bytes are not searched. The last text but one is an acute accent in UTF-8: it resembles the
  // backquote, but its first byte, 0xC2, belongs to no piece. Null and the empty string both read
  // as blank.
  const Case cases[] = {
      {"-", TileShape::horizontal}, {"|", TileShape::vertical},  {"/", TileShape::corner_se},
      {"`", TileShape::corner_sw},  {"\\", TileShape::corner_ne}, {",", TileShape::corner_nw},
      {"+", TileShape::crossing},   {"+-", TileShape::crossing},  {"-x", TileShape::horizontal},
      {"x-", TileShape::blank},     {"", TileShape::blank},       {" ", TileShape::blank},
      {"'", TileShape::blank},      {"_", TileShape::blank},      {"\xc2\xb4", TileShape::blank},
      {nullptr, TileShape::blank},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "(null)" : c.text);
    EXPECT_EQ(tile_shape_from_char(c.text), c.expected);
  }
}

// Each word goes through all three lookups, so a word from one table must give the fallback in the
// others. "oil" and "banana" are the two words that are both a tile type and a power-up.
TEST(WordLookups, MatchWholeWordsExactlyEachInItsOwnTable) {
  struct Case {
    const char* word;
    TileType tile_type;
    PowerUp powerup;
    ShellType shell;
  };
  // "grass", "none" and "green" name the fallback values themselves, so these rows cannot tell a
  // match from a miss for them. The misspelt rows guard against prefix matching in both
  // directions: "wal" is too short, "mushrooms" too long.
  const Case cases[] = {
      {"track", TileType::track, PowerUp::none, ShellType::green},
      {"grass", TileType::grass, PowerUp::none, ShellType::green},
      {"wall", TileType::wall, PowerUp::none, ShellType::green},
      {"ice", TileType::ice, PowerUp::none, ShellType::green},
      {"oil", TileType::oil, PowerUp::oil, ShellType::green},
      {"booster", TileType::booster, PowerUp::none, ShellType::green},
      {"startarea", TileType::startarea, PowerUp::none, ShellType::green},
      {"mud", TileType::mud, PowerUp::none, ShellType::green},
      {"water", TileType::water, PowerUp::none, ShellType::green},
      {"banana", TileType::banana, PowerUp::banana, ShellType::green},
      {"none", TileType::grass, PowerUp::none, ShellType::green},
      {"greenshell", TileType::grass, PowerUp::greenshell, ShellType::green},
      {"redshell", TileType::grass, PowerUp::redshell, ShellType::green},
      {"blueshell", TileType::grass, PowerUp::blueshell, ShellType::green},
      {"mushroom", TileType::grass, PowerUp::mushroom, ShellType::green},
      {"bigmushroom", TileType::grass, PowerUp::bigmushroom, ShellType::green},
      {"lightning", TileType::grass, PowerUp::lightning, ShellType::green},
      {"star", TileType::grass, PowerUp::star, ShellType::green},
      {"green", TileType::grass, PowerUp::none, ShellType::green},
      {"red", TileType::grass, PowerUp::none, ShellType::red},
      {"blue", TileType::grass, PowerUp::none, ShellType::blue},
      // Case, prefixes and extensions are other words.
      {"Wall", TileType::grass, PowerUp::none, ShellType::green},
      {"wAll", TileType::grass, PowerUp::none, ShellType::green},
      {"BigMushroom", TileType::grass, PowerUp::none, ShellType::green},
      {"Blue", TileType::grass, PowerUp::none, ShellType::green},
      {"wal", TileType::grass, PowerUp::none, ShellType::green},
      {"wall ", TileType::grass, PowerUp::none, ShellType::green},
      {"mushrooms", TileType::grass, PowerUp::none, ShellType::green},
      {"bluee", TileType::grass, PowerUp::none, ShellType::green},
      {"", TileType::grass, PowerUp::none, ShellType::green},
      {nullptr, TileType::grass, PowerUp::none, ShellType::green},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word == nullptr ? "(null)" : c.word);
    EXPECT_EQ(tile_type_from_name(c.word), c.tile_type);
    EXPECT_EQ(powerup_from_name(c.word), c.powerup);
    EXPECT_EQ(shell_type_from_name(c.word), c.shell);
  }
}

// The words written for values (the arena's welcome and ticks) are the ones
// read back, and a value only a cast can make is named as an unknown word
// reads.
TEST(WordLookups, NamesOfValues) {
  // The position in each array is the enumerator's numeric value, so this test also fixes the
  // order of the enumerations: booster is 5 as a tile type, and star is 9 as a power-up.
  // Reordering an enumeration means changing these arrays too.
  const char* const tile_types[] = {"track", "grass",     "wall", "ice",   "oil",
                                    "booster", "startarea", "mud",  "water", "banana"};
  const char* const powerups[] = {"none",     "banana",      "greenshell", "redshell", "blueshell",
                                  "oil",      "mushroom",    "bigmushroom", "lightning", "star"};
  const char* const shells[] = {"green", "red", "blue"};
  struct Case {
    int32_t value;
    const char* tile_type;
    const char* powerup;
    const char* shell;
  };
  std::vector<Case> cases;
  for (int32_t v = 0; v < 10; ++v) {
    // There are only three shell names, so the condition keeps v from indexing past the array.
    // Values 3 to 9 are already outside the shell types and must give the fallback name.
    cases.push_back({v, tile_types[v], powerups[v], v < 3 ? shells[v] : "green"});
  }
  // 10 is the first value past the two longer tables, and -1 would slip through a lookup that
  // checks only the upper bound.
  cases.push_back({10, "grass", "none", "green"});
  cases.push_back({-1, "grass", "none", "green"});
  cases.push_back({INT32_MAX, "grass", "none", "green"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The names are C strings, so STREQ compares their characters; EXPECT_EQ would compare the
    // pointers.
    EXPECT_STREQ(tile_type_name(static_cast<TileType>(c.value)), c.tile_type);
    EXPECT_STREQ(powerup_name(static_cast<PowerUp>(c.value)), c.powerup);
    EXPECT_STREQ(shell_type_name(static_cast<ShellType>(c.value)), c.shell);
  }
}

//-----------------------------------------------------------------------------
// Track decoding
//-----------------------------------------------------------------------------

TEST(DecodeTrackMap, WellFormedMap) {
  // Width differs from height and the row count from the column count, so a decoder that swaps
  // either pair fails here. Inside the raw string, "\\" is JSON's escape for a single backslash.
  const TrackMap track = map_of(R"({
    "tile_width": 128, "tile_height": 96,
    "tiles": [["/", "-", "-", "`"],
              ["|", "+", "\\", ","],
              ["\\", "-", "-", ","]],
    "modifiers": [{"type": "booster", "x": 10, "y": 20, "width": 30, "height": 40},
                  {"type": "mud", "x": -1, "y": 0, "width": 7, "height": 8}],
    "path": [{"tile_x": 0, "tile_y": 0}, {"tile_x": 3, "tile_y": 2}, {"tile_x": 1, "tile_y": 1}]
  })");
  EXPECT_EQ(track.tile_width, 128);
  EXPECT_EQ(track.tile_height, 96);
  EXPECT_EQ(track.rows, 3);
  EXPECT_EQ(track.columns, 4);
  ASSERT_EQ(track.tiles.size(), 12u);
  EXPECT_EQ(grid_text(track), "/--`|+\\,\\--,");
  // Cells are stored row by row: row 1 times 4 columns plus column 2 is index 6.
  EXPECT_EQ(track.tiles[6], TileShape::corner_ne);  // column 2, row 1

  // The size check is an ASSERT because the lines below index the vector; with too few entries
  // they would read past its end.
  ASSERT_EQ(track.modifiers.size(), 2u);
  EXPECT_EQ(track.modifiers[0].type, TileType::booster);
  EXPECT_EQ(track.modifiers[0].x, 10);
  EXPECT_EQ(track.modifiers[0].y, 20);
  EXPECT_EQ(track.modifiers[0].width, 30);
  EXPECT_EQ(track.modifiers[0].height, 40);
  EXPECT_EQ(track.modifiers[1].type, TileType::mud);
  EXPECT_EQ(track.modifiers[1].x, -1);
  EXPECT_EQ(track.modifiers[1].y, 0);
  EXPECT_EQ(track.modifiers[1].width, 7);
  EXPECT_EQ(track.modifiers[1].height, 8);

  // The positions are neither sorted nor adjacent, so the comparison also shows that the path
  // keeps the order of the message.
  const std::vector<TilePos> path = {{0, 0}, {3, 2}, {1, 1}};
  EXPECT_EQ(track.path, path);
}

// Rows of unequal length are the hard part here. The last row decides the final column count,
// while cells written for earlier rows stay at their flat index and may end up in another row.
TEST(DecodeTrackMap, GridShapes) {
  struct Case {
    const char* name;
    const char* tiles;  // the JSON value of "tiles"
    int32_t rows;
    int32_t columns;
    const char* grid;
  };
  // Traced for the longer middle row: row 0 gives "++". Row 1 has 3 entries, so its cells go to 1
  // * 3 = index 3 onwards, giving "++-|||" with index 2 left at zero. Row 2 has 2 entries and
  // starts at 2 * 2 = index 4, so the result is "++-|//". A row without entries shrinks the grid
  // to nothing, which is why "----||" has lost its first "++".
  const Case cases[] = {
      {"empty array", "[]", 0, 0, ""},
      {"one empty row", "[[]]", 1, 0, ""},
      {"first character only", R"([["+-", "-x", "", "|"]])", 1, 4, "+-.|"},
      {"entries that are not strings are blank", R"([[1, null, true, ["+"], {"a": "+"}, "+"]])",
       1, 6, ".....+"},
      // Unequal rows: the grid is resized to rows x n for each row; cells that
      // fit keep their values, new cells are 0, row y goes to y * n + x.
      {"long row then short row", R"([["|", "/", "`"], ["+"]])", 2, 1, "|+"},
      {"short row then long row", R"([["+"], ["|", "/", "`"]])", 2, 3, "+--|/`"},
      {"longer middle row", R"([["+", "+"], ["|", "|", "|"], ["/", "/"]])", 3, 2, "++-|//"},
      {"empty last row drops the grid", R"([["+", "+"], ["|", "|"], []])", 3, 0, ""},
      {"a row that is not an array has no entries", R"([["+", "+"], "++", ["|", "|"]])", 3, 2,
       "----||"},
      {"a row that is an object has no entries", R"([["+", "+"], {"a": "+", "b": "+"}])", 2, 0,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TrackMap track = map_of(std::string(R"({"tiles": )") + c.tiles + "}");
    EXPECT_EQ(track.rows, c.rows);
    EXPECT_EQ(track.columns, c.columns);
    // The cell count must match the dimensions even when columns is 0 and rows is not, as for
    // "[[]]". The cast makes the product a size_t rather than an int32_t.
    EXPECT_EQ(track.tiles.size(), static_cast<size_t>(track.rows) * track.columns);
    EXPECT_EQ(grid_text(track), c.grid);
  }
}

TEST(DecodeTrackMap, TilesThatAreNotAnArrayGiveNoGrid) {
  // The object is the telling value: cJSON links an object's members in the same way as an array's
  // elements, so counting children without checking the type would find two rows here. tile_width
  // shows that the rest of the map is still decoded.
  const char* values[] = {R"({"a": ["+"], "b": ["+"]})", R"("+")", "7", "true", "null"};
  for (const char* value : values) {
    SCOPED_TRACE(value);
    const TrackMap track = map_of(std::string(R"({"tile_width": 5, "tiles": )") + value + "}");
    EXPECT_EQ(track.rows, 0);
    EXPECT_EQ(track.columns, 0);
    EXPECT_TRUE(track.tiles.empty());
    EXPECT_EQ(track.tile_width, 5);
  }
}

// A few kilobytes of empty rows and one long row ask for rows x length cells.
TEST(DecodeTrackMap, GridAboveTheCellCapDecodesAsNoGrid) {
  // The sizes in the cases below are worked out from this cap of 16,777,216 cells. If the cap
  // changes, they no longer lie just above it, so the test stops here.
  ASSERT_EQ(max_grid_cells, int64_t{1} << 24);
  const std::string rest =
      R"("tile_width": 128, "tile_height": 64,
         "modifiers": [{"type": "ice", "x": 1, "y": 2, "width": 3, "height": 4}],
         "path": [{"tile_x": 5, "tile_y": 6}])";
  struct Case {
    const char* name;
    size_t rows;
    size_t long_row;
    size_t length;
    size_t last;
  };
  // The product uses the full row count, not the rows seen so far. In the second case the long row
  // is row 65535, and 65536 * 256 would just fit, but 65537 * 256 = 16,777,472 does not. In the
  // second and third cases the last row has one entry and alone would need few cells, yet the grid
  // stays dropped: one oversized row is enough.
  const Case cases[] = {
      {"one cell above the cap at the last row", 65537, 65536, 256, 0},
      {"above the cap at an earlier row, small at the last", 65537, 65535, 256, 1},
      {"above the cap at the first row", 4097, 0, 4096, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TrackMap track = map_of(
        "{" + rest + R"(, "tiles": )" + tall_tiles(c.rows, c.long_row, c.length, c.last) + "}");
    // Both dimensions are cleared along with the cells, which keeps the rule that the number of
    // tiles is rows times columns. The other members must come through untouched.
    EXPECT_EQ(track.rows, 0);
    EXPECT_EQ(track.columns, 0);
    EXPECT_TRUE(track.tiles.empty());
    EXPECT_EQ(track.tile_width, 128);
    EXPECT_EQ(track.tile_height, 64);
    ASSERT_EQ(track.modifiers.size(), 1u);
    EXPECT_EQ(track.modifiers[0].type, TileType::ice);
    EXPECT_EQ(track.modifiers[0].height, 4);
    const std::vector<TilePos> path = {{5, 6}};
    EXPECT_EQ(track.path, path);
  }
}

// 65536 * 256 is exactly the cap, so the limit is inclusive. The long row is the last one; until
// it is reached the empty rows ask for no cells at all.
TEST(DecodeTrackMap, GridAtTheCellCapIsKept) {
  const TrackMap track =
      map_of(R"({"tiles": )" + tall_tiles(65536, 65535, 256, 0) + "}");
  EXPECT_EQ(track.rows, 65536);
  EXPECT_EQ(track.columns, 256);
  ASSERT_EQ(track.tiles.size(), size_t{1} << 24);
  EXPECT_EQ(track.tiles[0], TileShape::horizontal);
  // Row 65535 starts at index 65535 * 256 = 16,776,960. The cell before it was added by the resize
  // and never written, so it is 0, which is horizontal; from that index on, the cells come from
  // the message.
  EXPECT_EQ(track.tiles[65535 * 256 - 1], TileShape::horizontal);
  EXPECT_EQ(track.tiles[65535 * 256], TileShape::crossing);
  EXPECT_EQ(track.tiles.back(), TileShape::crossing);
}

// Every integer member of the map reads the same way: cJSON's valueint.
TEST(DecodeTrackMap, IntegersAreTruncatedSaturatedAndMistypedAsCJsonReadsThem) {
  struct Case {
    const char* value;
    int32_t expected;
  };
  // Fractions are cut towards zero, so 64.9 gives 64 and -64.9 gives -64. Values beyond the int
  // range stop at its ends; 1e400 is already infinite as a double and stops there too. cJSON sets
  // valueint to 1 for true, while strings, arrays and objects leave it at 0, even the string
  // "128".
  const Case cases[] = {
      {"128", 128},
      {"64.9", 64},
      {"-0.5", 0},
      {"-64.9", -64},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"1e10", INT32_MAX},
      {"-1e10", INT32_MIN},
      {"1e400", INT32_MAX},
      {"-1e400", INT32_MIN},
      {"true", 1},
      {"false", 0},
      {"null", 0},
      {R"("128")", 0},
      {"[128]", 0},
      {R"({"x": 128})", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The same JSON text is spliced into eight integer members, so one case covers the map, a
    // modifier and a path entry. It is a std::string because two literals cannot be joined with +.
    const std::string v = c.value;
    const TrackMap track = map_of(
        R"({"tile_width": )" + v + R"(, "tile_height": )" + v +
        R"(, "modifiers": [{"type": "wall", "x": )" + v + R"(, "y": )" + v +
        R"(, "width": )" + v + R"(, "height": )" + v +
        R"(}], "path": [{"tile_x": )" + v + R"(, "tile_y": )" + v + "}]}");
    EXPECT_EQ(track.tile_width, c.expected);
    EXPECT_EQ(track.tile_height, c.expected);
    ASSERT_EQ(track.modifiers.size(), 1u);
    EXPECT_EQ(track.modifiers[0].type, TileType::wall);
    EXPECT_EQ(track.modifiers[0].x, c.expected);
    EXPECT_EQ(track.modifiers[0].y, c.expected);
    EXPECT_EQ(track.modifiers[0].width, c.expected);
    EXPECT_EQ(track.modifiers[0].height, c.expected);
    ASSERT_EQ(track.path.size(), 1u);
    EXPECT_EQ(track.path[0].tile_x, c.expected);
    EXPECT_EQ(track.path[0].tile_y, c.expected);
  }
}

// Member names are matched without regard to case, and the first match in message order wins: with
// "TYPE": "ice" ahead of "type": "oil", the result is ice. The words themselves must match
// exactly.
TEST(DecodeTrackMap, KeysIgnoreCaseWordsDoNot) {
  struct Case {
    const char* name;
    const char* modifier;
    TileType type;
    int32_t x;
  };
  // The number 2 is the value of TileType::wall, yet a numeric type reads as grass, because only
  // strings are looked up. x is checked in each row to show that an unusable type does not cost
  // the modifier its other members.
  const Case cases[] = {
      {"exact", R"({"type": "booster", "x": 3})", TileType::booster, 3},
      {"capital in the word", R"({"type": "Booster", "x": 3})", TileType::grass, 3},
      {"capital in the key", R"({"Type": "booster", "X": 3})", TileType::booster, 3},
      {"upper-case key and word", R"({"TYPE": "WALL", "x": 3})", TileType::grass, 3},
      {"first matching key wins", R"({"TYPE": "ice", "type": "oil", "x": 3, "X": 4})",
       TileType::ice, 3},
      {"word outside the table", R"({"type": "lava", "x": 3})", TileType::grass, 3},
      {"power-up word is not a tile kind", R"({"type": "mushroom", "x": 3})", TileType::grass, 3},
      {"missing type", R"({"x": 3})", TileType::grass, 3},
      {"type that is a number", R"({"type": 2, "x": 3})", TileType::grass, 3},
      {"type that is null", R"({"type": null, "x": 3})", TileType::grass, 3},
      {"type that is an array", R"({"type": ["wall"], "x": 3})", TileType::grass, 3},
      {"missing coordinates", R"({"type": "mud"})", TileType::mud, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TrackMap track = map_of(std::string(R"({"Modifiers": [)") + c.modifier + "]}");
    ASSERT_EQ(track.modifiers.size(), 1u);
    EXPECT_EQ(track.modifiers[0].type, c.type);
    EXPECT_EQ(track.modifiers[0].x, c.x);
  }

  // The table varies the keys inside a modifier; this map does the same for the remaining keys of
  // the map and for those of a path entry.
  const TrackMap track = map_of(R"({"TILE_WIDTH": 64, "Tile_Height": 32, "TiLeS": [["+"]],
                                    "PATH": [{"TILE_X": 7, "Tile_Y": 8}]})");
  EXPECT_EQ(track.tile_width, 64);
  EXPECT_EQ(track.tile_height, 32);
  EXPECT_EQ(grid_text(track), "+");
  const std::vector<TilePos> path = {{7, 8}};
  EXPECT_EQ(track.path, path);
}

// An unusable entry becomes a blank one instead of being skipped, so later entries keep their
// index. An array such as ["wall", 1, 2, 3, 4] is not read by position: its elements have no keys,
// so it gives grass and zeros.
TEST(DecodeTrackMap, ListEntriesThatAreNotObjectsKeepTheirPlaceWithNoMembers) {
  const TrackMap track = map_of(R"({
    "modifiers": [7, {"type": "oil", "x": 1, "y": 2, "width": 3, "height": 4}, "wall",
                  ["wall", 1, 2, 3, 4], null],
    "path": [[1, 2], {"tile_x": 3, "tile_y": 4}, true]
  })");
  ASSERT_EQ(track.modifiers.size(), 5u);
  // The spelled-out size_t values let the braced list deduce one type that also fits the vector's
  // index. Index 1 is left out because it holds the valid object.
  for (size_t k : {size_t{0}, size_t{2}, size_t{3}, size_t{4}}) {
    SCOPED_TRACE(k);
    EXPECT_EQ(track.modifiers[k].type, TileType::grass);
    EXPECT_EQ(track.modifiers[k].x, 0);
    EXPECT_EQ(track.modifiers[k].y, 0);
    EXPECT_EQ(track.modifiers[k].width, 0);
    EXPECT_EQ(track.modifiers[k].height, 0);
  }
  EXPECT_EQ(track.modifiers[1].type, TileType::oil);
  EXPECT_EQ(track.modifiers[1].x, 1);
  EXPECT_EQ(track.modifiers[1].height, 4);
  const std::vector<TilePos> path = {{0, 0}, {3, 4}, {0, 0}};
  EXPECT_EQ(track.path, path);
}

TEST(DecodeTrackMap, MissingOrMistypedListsAreEmpty) {
  struct Case {
    const char* name;
    const char* map;
  };
  // A list given as an object must not have its members taken for entries, so "path": {"tile_x":
  // 1, "tile_y": 2} gives no positions. A map wrapped in an array is not unwrapped either, so its
  // tile_width of 5 reads as 0.
  const Case cases[] = {
      {"empty lists", R"({"tiles": [], "modifiers": [], "path": []})"},
      {"missing lists", R"({})"},
      {"lists that are objects",
       R"({"tiles": {"r": ["+"]}, "modifiers": {"type": "wall", "x": 1},
           "path": {"tile_x": 1, "tile_y": 2}})"},
      {"lists that are words", R"({"tiles": "+", "modifiers": "wall", "path": "1,2"})"},
      {"lists that are numbers", R"({"tiles": 3, "modifiers": 1, "path": 2})"},
      {"the map is an array", R"([{"tile_width": 5, "tiles": [["+"]], "path": [{}]}])"},
      {"the map is a word", R"("map")"},
      {"the map is a number", "12"},
      {"the map is true", "true"},
      {"the map is null", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TrackMap track = map_of(c.map);
    EXPECT_EQ(track.tile_width, 0);
    EXPECT_EQ(track.tile_height, 0);
    EXPECT_EQ(track.rows, 0);
    EXPECT_EQ(track.columns, 0);
    EXPECT_TRUE(track.tiles.empty());
    EXPECT_TRUE(track.modifiers.empty());
    EXPECT_TRUE(track.path.empty());
  }

  // This differs from the "null" case above: cJSON parses the word null into a real item, whereas
  // here there is no item at all, as after a failed parse.
  const TrackMap none = decode_track_map(nullptr);
  EXPECT_EQ(none.rows, 0);
  EXPECT_TRUE(none.tiles.empty());
  EXPECT_TRUE(none.modifiers.empty());
  EXPECT_TRUE(none.path.empty());
}

//-----------------------------------------------------------------------------
// Tick decoding
//-----------------------------------------------------------------------------

void expect_blank_car(const Car& car) {
  EXPECT_EQ(car.id, 0);
  // The parentheses are needed because the preprocessor would otherwise split the macro's
  // arguments at the comma inside the braces.
  EXPECT_EQ(car.direction, (Vec2{0.0f, 0.0f}));
  EXPECT_EQ(car.velocity, (Vec2{0.0f, 0.0f}));
  EXPECT_EQ(car.pos, (Vec2{0.0f, 0.0f}));
  EXPECT_EQ(car.drift, 0);
  EXPECT_EQ(car.width, 0);
  EXPECT_EQ(car.height, 0);
  EXPECT_EQ(car.powerup, PowerUp::none);
  // This is the one field whose blank value is not zero. The tick messages here carry no such
  // member, so the decoder has to supply the value itself, for complete cars as well as blank
  // ones.
  EXPECT_EQ(car.boost_tick, -9999);
}

// The second car and the second shell carry other values than the first, so a decoder that reuses
// the first entry is caught. The unknown shell word "purple" turns green while its coordinates are
// still read.
TEST(DecodeGameState, WellFormedTick) {
  const GameState state = state_of(R"({
    "cars": [{"id": 9, "direction": {"x": 0.6, "y": -0.8}, "velocity": {"x": 120.5, "y": -3.25},
              "pos": {"x": 100.1, "y": 640.7}, "drift": true, "width": 12.7, "height": 20,
              "powerup": "bigmushroom"},
             {"id": 2, "direction": {"x": -1, "y": 0}, "velocity": {"x": 0, "y": 0},
              "pos": {"x": 5, "y": 6}, "drift": false, "width": 12, "height": 20,
              "powerup": "none"}],
    "shells": [{"type": "blue", "x": 10.1, "y": 20.2, "dx": -3.3, "dy": 4.4},
               {"type": "purple", "x": 1, "y": 2, "dx": 3, "dy": 4}],
    "boxes": [{"x": 300.3, "y": 400.4, "width": 12.7, "height": 8.1}]
  })");
  ASSERT_EQ(state.cars.size(), 2u);
  const Car& first = state.cars[0];
  EXPECT_EQ(first.id, 9);
  // Exact comparison works because the decoded double is rounded to the same float as the literal;
  // a tolerance would hide a lost digit.
  EXPECT_EQ(first.direction.x, 0.6f);
  EXPECT_EQ(first.direction.y, -0.8f);
  EXPECT_EQ(first.velocity.x, 120.5f);
  EXPECT_EQ(first.velocity.y, -3.25f);
  EXPECT_EQ(first.pos.x, 100.1f);
  EXPECT_EQ(first.pos.y, 640.7f);
  EXPECT_EQ(first.drift, 1);
  EXPECT_EQ(first.width, 12);  // a car's extents are integers
  EXPECT_EQ(first.height, 20);
  EXPECT_EQ(first.powerup, PowerUp::bigmushroom);
  EXPECT_EQ(first.boost_tick, -9999);
  const Car& second = state.cars[1];
  EXPECT_EQ(second.id, 2);  // message order, not id order
  EXPECT_EQ(second.direction, (Vec2{-1.0f, 0.0f}));
  EXPECT_EQ(second.pos, (Vec2{5.0f, 6.0f}));
  EXPECT_EQ(second.drift, 0);
  EXPECT_EQ(second.powerup, PowerUp::none);
  EXPECT_EQ(second.boost_tick, -9999);

  ASSERT_EQ(state.shells.size(), 2u);
  EXPECT_EQ(state.shells[0].type, ShellType::blue);
  EXPECT_EQ(state.shells[0].x, 10.1f);
  EXPECT_EQ(state.shells[0].y, 20.2f);
  EXPECT_EQ(state.shells[0].dx, -3.3f);
  EXPECT_EQ(state.shells[0].dy, 4.4f);
  EXPECT_EQ(state.shells[1].type, ShellType::green);
  EXPECT_EQ(state.shells[1].dy, 4.0f);

  ASSERT_EQ(state.boxes.size(), 1u);
  EXPECT_EQ(state.boxes[0].x, 300.3f);
  EXPECT_EQ(state.boxes[0].y, 400.4f);
  EXPECT_EQ(state.boxes[0].width, 12.7f);  // a box's extents are reals
  EXPECT_EQ(state.boxes[0].height, 8.1f);
}

TEST(DecodeGameState, EmptyMissingOrMistypedListsAreEmpty) {
  // The object forms hold members that look like a valid entry, and the wrapped message holds a
  // valid car one level too deep. Neither may produce an entry. The last four messages are not
  // containers at all.
  const char* messages[] = {
      R"({"cars": [], "shells": [], "boxes": []})",
      R"({})",
      R"({"cars": {"id": 1, "pos": {"x": 1, "y": 2}}, "shells": {"type": "red"}, "boxes": {"x": 1}})",
      R"({"cars": "car", "shells": 1, "boxes": true})",
      R"([{"cars": [{"id": 1}]}])",
      R"("tick")",
      "3",
      "false",
      "null",
  };
  for (const char* message : messages) {
    SCOPED_TRACE(message);
    const GameState state = state_of(message);
    EXPECT_TRUE(state.cars.empty());
    EXPECT_TRUE(state.shells.empty());
    EXPECT_TRUE(state.boxes.empty());
  }
  const GameState none = decode_game_state(nullptr);
  EXPECT_TRUE(none.cars.empty());
  EXPECT_TRUE(none.shells.empty());
  EXPECT_TRUE(none.boxes.empty());
}

// Every integer member of a car reads as cJSON's valueint.
TEST(DecodeGameState, CarIntegersReadAsCJsonValueint) {
  struct Case {
    const char* value;
    int32_t expected;
  };
  // drift goes through the same integer reading as id, so it is not reduced to 0 or 1: a value of
  // 2.9 gives 2. The JSON words true and false give 1 and 0.
  const Case cases[] = {
      {"1", 1},         {"0", 0},          {"2.9", 2},          {"-1.5", -1},
      {"12.7", 12},     {"1e10", INT32_MAX}, {"-1e10", INT32_MIN}, {"1e400", INT32_MAX},
      {"-1e400", INT32_MIN}, {"true", 1},  {"false", 0},        {"null", 0},
      {R"("1")", 0},    {"[1]", 0},        {R"({"x": 1})", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string v = c.value;
    const GameState state = state_of(R"({"cars": [{"id": )" + v + R"(, "drift": )" + v +
                                     R"(, "width": )" + v + R"(, "height": )" + v + "}]}");
    ASSERT_EQ(state.cars.size(), 1u);
    EXPECT_EQ(state.cars[0].id, c.expected);
    EXPECT_EQ(state.cars[0].drift, c.expected);
    EXPECT_EQ(state.cars[0].width, c.expected);
    EXPECT_EQ(state.cars[0].height, c.expected);
    EXPECT_EQ(state.cars[0].boost_tick, -9999);
  }
}

// Every real member of a tick reads as cJSON's valuedouble rounded to float.
TEST(DecodeGameState, RealsReadAsValuedoubleRoundedToFloat) {
  struct Case {
    const char* value;
    float expected;
  };
  // 16777217 is 2^24 + 1, which a float cannot hold, so it rounds to 16777216. 1e39 is finite as a
  // double and becomes infinite when narrowed, while 1e400 is infinite from the start. 1e-50 lies
  // below the smallest float and gives 0. Unlike in the integer members, true gives 0 here,
  // because cJSON sets valueint for it but not valuedouble.
  const Case cases[] = {
      {"100.1", 100.1f},
      {"0.1", 0.1f},
      {"-0.5", -0.5f},
      {"12.7", 12.7f},
      {"16777217", 16777216.0f},
      {"3.4028235e38", FLT_MAX},
      {"1e39", inf},
      {"1e400", inf},
      {"-1e400", -inf},
      {"1e-50", 0.0f},
      {"true", 0.0f},
      {"false", 0.0f},
      {"null", 0.0f},
      {R"("3")", 0.0f},
      {"[3]", 0.0f},
      {R"({"x": 3})", 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string v = c.value;
    // One x/y object serves as direction, velocity and position, so together with the shell and
    // the box each case checks fourteen floats.
    const std::string pair = R"({"x": )" + v + R"(, "y": )" + v + "}";
    const GameState state = state_of(
        R"({"cars": [{"direction": )" + pair + R"(, "velocity": )" + pair + R"(, "pos": )" +
        pair + R"(}], "shells": [{"x": )" + v + R"(, "y": )" + v + R"(, "dx": )" + v +
        R"(, "dy": )" + v + R"(}], "boxes": [{"x": )" + v + R"(, "y": )" + v +
        R"(, "width": )" + v + R"(, "height": )" + v + "}]}");
    ASSERT_EQ(state.cars.size(), 1u);
    const Car& car = state.cars[0];
    for (float value : {car.direction.x, car.direction.y, car.velocity.x, car.velocity.y,
                        car.pos.x, car.pos.y}) {
      EXPECT_EQ(value, c.expected);
    }
    ASSERT_EQ(state.shells.size(), 1u);
    const Shell& shell = state.shells[0];
    for (float value : {shell.x, shell.y, shell.dx, shell.dy}) {
      EXPECT_EQ(value, c.expected);
    }
    ASSERT_EQ(state.boxes.size(), 1u);
    const Box& box = state.boxes[0];
    for (float value : {box.x, box.y, box.width, box.height}) {
      EXPECT_EQ(value, c.expected);
    }
  }
}

TEST(DecodeGameState, WordsAndKeys) {
  struct Case {
    const char* name;
    const char* car;    // members of the car object
    const char* shell;  // members of the shell object
    PowerUp powerup;
    ShellType type;
  };
  // The numbers 7 and 2 would be bigmushroom and blue if they were taken as enumerator values;
  // they give the fallbacks instead. "booster" and "redshell" are words from other tables and do
  // not count here either.
  const Case cases[] = {
      {"exact words", R"("powerup": "bigmushroom")", R"("type": "blue")", PowerUp::bigmushroom,
       ShellType::blue},
      {"other letter case", R"("powerup": "BIGMUSHROOM")", R"("type": "Blue")", PowerUp::none,
       ShellType::green},
      {"keys in other case", R"("PowerUp": "star")", R"("TYPE": "red")", PowerUp::star,
       ShellType::red},
      {"first matching key wins", R"("POWERUP": "oil", "powerup": "star")",
       R"("Type": "red", "type": "blue")", PowerUp::oil, ShellType::red},
      {"words outside the tables", R"("powerup": "rocket")", R"("type": "purple")",
       PowerUp::none, ShellType::green},
      {"tile kind is not a power-up", R"("powerup": "booster")", R"("type": "redshell")",
       PowerUp::none, ShellType::green},
      {"missing words", "", "", PowerUp::none, ShellType::green},
      {"words that are numbers", R"("powerup": 7)", R"("type": 2)", PowerUp::none,
       ShellType::green},
      {"words that are arrays", R"("powerup": ["star"])", R"("type": ["red"])", PowerUp::none,
       ShellType::green},
      {"words that are null", R"("powerup": null)", R"("type": null)", PowerUp::none,
       ShellType::green},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empty member texts leave "{}", so the missing-words case still has one car and one shell.
    // The list keys are written in another case on purpose, to cover them as well.
    const GameState state = state_of(std::string(R"({"Cars": [{)") + c.car +
                                     R"(}], "SHELLS": [{)" + c.shell + "}]}");
    ASSERT_EQ(state.cars.size(), 1u);
    EXPECT_EQ(state.cars[0].powerup, c.powerup);
    ASSERT_EQ(state.shells.size(), 1u);
    EXPECT_EQ(state.shells[0].type, c.type);
  }
}

// Components are read independently, so {"y": 7} gives (0, 7) rather than a zero vector. The array
// [3.5, -4] is not taken as an x and y pair.
TEST(DecodeGameState, VectorsThatAreNotObjectsAreZero) {
  struct Case {
    const char* value;  // the JSON value of "pos"
    Vec2 expected;
  };
  const Case cases[] = {
      {R"({"x": 3.5, "y": -4})", {3.5f, -4.0f}},
      {R"({"X": 3.5, "Y": -4})", {3.5f, -4.0f}},
      {R"({"y": 7})", {0.0f, 7.0f}},
      {"{}", {0.0f, 0.0f}},
      {"[3.5, -4]", {0.0f, 0.0f}},
      {"5", {0.0f, 0.0f}},
      {R"("3.5,-4")", {0.0f, 0.0f}},
      {"true", {0.0f, 0.0f}},
      {"null", {0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const GameState state = state_of(std::string(R"({"cars": [{"pos": )") + c.value +
                                     R"(, "direction": )" + c.value + R"(, "velocity": )" +
                                     c.value + "}]}");
    ASSERT_EQ(state.cars.size(), 1u);
    EXPECT_EQ(state.cars[0].pos.x, c.expected.x);
    EXPECT_EQ(state.cars[0].pos.y, c.expected.y);
    EXPECT_EQ(state.cars[0].direction, c.expected);
    EXPECT_EQ(state.cars[0].velocity, c.expected);
  }
}

// Here the same rule of keeping the place holds for the three lists of a tick. The arrays and
// strings contain words such as "star" and "blue" that would show up in the result if they were
// read without a key.
TEST(DecodeGameState, ListEntriesThatAreNotObjectsKeepTheirPlaceWithNoMembers) {
  const GameState state = state_of(R"({
    "cars": [7, {"id": 4, "powerup": "star", "pos": {"x": 1, "y": 2}}, "car", [4, "star"], null,
             true],
    "shells": [["blue", 1, 2, 3, 4], {"type": "red", "x": 1}, "blue"],
    "boxes": [1.5, {"x": 2.5}, {}]
  })");
  ASSERT_EQ(state.cars.size(), 6u);
  for (size_t k : {size_t{0}, size_t{2}, size_t{3}, size_t{4}, size_t{5}}) {
    // The helper reports failures at its own lines, so the traced index is what tells which car
    // was wrong.
    SCOPED_TRACE(k);
    expect_blank_car(state.cars[k]);
  }
  EXPECT_EQ(state.cars[1].id, 4);
  EXPECT_EQ(state.cars[1].powerup, PowerUp::star);
  EXPECT_EQ(state.cars[1].pos, (Vec2{1.0f, 2.0f}));
  EXPECT_EQ(state.cars[1].boost_tick, -9999);

  ASSERT_EQ(state.shells.size(), 3u);
  EXPECT_EQ(state.shells[0].type, ShellType::green);
  EXPECT_EQ(state.shells[0].x, 0.0f);
  EXPECT_EQ(state.shells[0].dy, 0.0f);
  EXPECT_EQ(state.shells[1].type, ShellType::red);
  EXPECT_EQ(state.shells[1].x, 1.0f);
  EXPECT_EQ(state.shells[2].type, ShellType::green);

  ASSERT_EQ(state.boxes.size(), 3u);
  EXPECT_EQ(state.boxes[0].x, 0.0f);
  EXPECT_EQ(state.boxes[1].x, 2.5f);
  // An object with some members missing keeps those it has and reads the others as zero.
  EXPECT_EQ(state.boxes[1].width, 0.0f);
  EXPECT_EQ(state.boxes[2].height, 0.0f);
}

// An empty object and an entry that is no object at all must give the same blank car, so both are
// checked with the same helper.
TEST(DecodeGameState, EmptyCarObjectIsABlankCar) {
  const GameState state = state_of(R"({"cars": [{}]})");
  ASSERT_EQ(state.cars.size(), 1u);
  expect_blank_car(state.cars[0]);
}

}  // namespace
}  // namespace kartpilot
