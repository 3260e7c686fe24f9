// Prints the model's word tables as one JSON object, for the test that holds
// the web viewer's web/words.js equal to them:
//   {"tileShapes": {CHARACTER: NAME, ...}, "tileTypes": [WORD, ...],
//    "powerUps": [...], "shellTypes": [...]}
// with the lists in value order and the pieces named as the viewer names them.
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "model/model.h"

namespace {

using namespace kartpilot;

const char* shape_name(TileShape shape) {
  switch (shape) {
    case TileShape::horizontal: return "horizontal";
    case TileShape::vertical: return "vertical";
    case TileShape::corner_se: return "corner_se";
    case TileShape::corner_sw: return "corner_sw";
    case TileShape::corner_ne: return "corner_ne";
    case TileShape::corner_nw: return "corner_nw";
    case TileShape::crossing: return "crossing";
    case TileShape::blank: break;
  }
  return "blank";
}

template <class Table>
cJSON* word_list(const Table& table) {
  cJSON* list = cJSON_CreateArray();
  for (const auto& entry : table) cJSON_AddItemToArray(list, cJSON_CreateString(entry.word));
  return list;
}

}  // namespace

int main() {
  cJSON* root = cJSON_CreateObject();
  cJSON* shapes = cJSON_AddObjectToObject(root, "tileShapes");
  for (const ShapeChar& entry : tile_shape_chars) {
    cJSON_AddStringToObject(shapes, std::string(1, entry.character).c_str(), shape_name(entry.shape));
  }
  cJSON_AddItemToObject(root, "tileTypes", word_list(tile_type_words));
  cJSON_AddItemToObject(root, "powerUps", word_list(powerup_words));
  cJSON_AddItemToObject(root, "shellTypes", word_list(shell_type_words));
  char* text = cJSON_PrintUnformatted(root);
  const bool written = text != nullptr && std::printf("%s\n", text) > 0;
  cJSON_free(text);
  cJSON_Delete(root);
  return written ? EXIT_SUCCESS : EXIT_FAILURE;
}
