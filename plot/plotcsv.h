#pragma once

class QIODevice;
class SampleStore;

// Writes what `store` holds as CSV to `device`: a header "row,time_ms" and the channels'
// names, then one line per row: its number, its time in ms and each channel's value (as few
// digits as give the float back), empty where the channel has none. Fields are separated by
// commas; a name holding a comma, a quote, a CR or an LF is quoted, its quotes doubled; lines
// end with LF. False when the device did not take it all.
bool WritePlotCsv(const SampleStore& store, QIODevice* device);
