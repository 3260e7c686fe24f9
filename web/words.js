// kartpilot viewer, words: the game's words as the driver's model lists them
// (the tables of src/model/model.h), each list in value order. The test
// web_words_match_the_model holds this file equal to those tables, and
// web_viewer_draws_every_word holds the viewer's colours and badges to it.
//
// A classic script like reading.js, loaded before it; the tables live on
// globalThis.kartpilotWords.
(function (global) {
  'use strict';

  global.kartpilotWords = Object.freeze({
    // The character of each track piece; every other character is 'blank'.
    tileShapes: Object.freeze({ '-': 'horizontal', '|': 'vertical', '/': 'corner_se', '`': 'corner_sw',
      '\\': 'corner_ne', ',': 'corner_nw', '+': 'crossing' }),
    // Surface kinds of modifier areas; a word outside the list is 'grass'.
    tileTypes: Object.freeze(['track', 'grass', 'wall', 'ice', 'oil', 'booster', 'startarea', 'mud', 'water',
      'banana']),
    // Held items; a word outside the list is 'none'.
    powerUps: Object.freeze(['none', 'banana', 'greenshell', 'redshell', 'blueshell', 'oil', 'mushroom',
      'bigmushroom', 'lightning', 'star']),
    // Shell colours; a word outside the list is 'green'.
    shellTypes: Object.freeze(['green', 'red', 'blue']),
  });
}(globalThis));
