// The globals the classic scripts share (words.js, reading.js, viewer.js),
// for the type check of tsconfig.json; nothing here runs.
declare var kartpilotWords: {
  readonly tileShapes: Readonly<Record<string, string>>;
  readonly tileTypes: readonly string[];
  readonly powerUps: readonly string[];
  readonly shellTypes: readonly string[];
};
declare var kartpilotReading: any;
declare var kartpilotViewerWords: any;
declare var kartpilotViewer: any;
declare var kartpilotSeason: any;
