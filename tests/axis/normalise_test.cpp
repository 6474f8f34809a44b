// The normalisation walk that the builders and the axis finders share: the
// rows it hands out, in which order, and which it marks as zeroed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "row_reader.h"
#include "run_state.h"
#include "store_projection.h"

namespace {

// Images in memory: the count of frame f (0: the dark frame) at pixel c is
// counts(f, c); the name tells the frame.
class MemoryReader : public RowReader {
 public:
  explicit MemoryReader(int width) : width_(width) {}
  const char* DarkName() const override { return "dark.mem"; }
  const char* Extension() const override { return ".mem"; }
  bool SignedCounts() const override { return false; }
  void WarnDarkAboveSample(const char* image_name, int pixel, double, int, int,
                           int) const override {
    warnings.push_back(std::string(image_name) + ":" + std::to_string(pixel));
  }
  int ReadRow(const char* name, DetectorCount* row, std::int32_t layer, int, std::int16_t& row_len) override {
    reads.push_back(name);
    const int frame = std::string(name) == "dark.mem" ? 0 : std::stoi(std::string(name).substr(1, 3));
    for (int c = 0; c < width_; ++c) row[c] = Count(frame, c, layer);
    row_len = static_cast<std::int16_t>(width_);
    return 0;
  }
  // References (frames 1, 6, 11) see 1000 above the dark, samples fewer
  // counts the further along the row and the frame; frame 8 has pixel 2 at
  // the dark level.
  static DetectorCount Count(int frame, int c, int layer) {
    const int dark = 100 + c + layer;
    if (frame == 0) return static_cast<DetectorCount>(dark);
    if (frame == 1 || frame == 6 || frame == 11) return static_cast<DetectorCount>(dark + 1000);
    if (frame == 8 && c == 2) return static_cast<DetectorCount>(dark);
    return static_cast<DetectorCount>(dark + 1000 - 10 * c - frame);
  }

  mutable std::vector<std::string> warnings;
  std::vector<std::string> reads;

 private:
  int width_;
};

class RecordingRows : public NormalisedRows {
 public:
  explicit RecordingRows(int width) : width_(width) {}
  double* Row(std::uint64_t t) override {
    events.push_back("row " + std::to_string(t));
    buffer.assign(static_cast<std::size_t>(width_), -1.0);
    return buffer.data();
  }
  void Done(std::uint64_t t, bool zeroed) override {
    events.push_back("done " + std::to_string(t) + (zeroed ? " zeroed" : ""));
    rows.push_back(buffer);
  }
  std::vector<std::string> events;
  std::vector<std::vector<double>> rows;
  std::vector<double> buffer;

 private:
  int width_;
};

TEST(NormaliseLayer, HandsOutEveryRowBetweenReferencesInTurnOrder) {
  const int width = 4, layer = 3;
  RunState state;
  ScanTable& table = state.table;
  // Frames 1 to 11, references 1, 6 and 11; coord is the frame number.
  for (int f = 1; f <= 11; ++f) table.coord[f] = static_cast<float>(f);
  table.i0_frames[0] = 1;
  table.i0_frames[1] = 6;
  table.i0_frames[2] = 11;
  table.NI0 = 3;
  table.nsample = 8;
  table.nshot = 4;
  state.layer = layer;
  state.row_len = width;
  for (int c = 0; c < width; ++c) state.dark[c] = MemoryReader::Count(0, c, layer);
  state.ta_sum = state.ta_sq_sum = 99;  // the walk starts the sums afresh

  MemoryReader reader(width);
  RecordingRows rows(width);
  NormaliseLayer(layer, state, reader, rows);

  EXPECT_EQ(reader.reads, (std::vector<std::string>{"q001.mem", "q006.mem", "q002.mem", "q003.mem",
                                                    "q004.mem", "q005.mem", "q006.mem", "q011.mem",
                                                    "q007.mem", "q008.mem", "q009.mem", "q010.mem"}));
  EXPECT_EQ(rows.events,
            (std::vector<std::string>{"row 0", "done 0", "row 1", "done 1", "row 2", "done 2",
                                      "row 3", "done 3", "row 4", "done 4", "row 5",
                                      "done 5 zeroed", "row 6", "done 6", "row 7", "done 7"}));
  EXPECT_EQ(reader.warnings, (std::vector<std::string>{"q008.mem:2"}));

  // The references are flat in time, so I0 is 1000 above the dark.
  const int frames[] = {2, 3, 4, 5, 7, 8, 9, 10};
  double ta_sum = 0, ta_sq = 0;
  for (std::size_t t = 0; t < rows.rows.size(); ++t) {
    double ta = 0;
    for (int c = 0; c < width; ++c) {
      const double want =
          frames[t] == 8 ? 0.0 : std::log(1000.0 / (1000.0 - 10.0 * c - frames[t]));
      EXPECT_DOUBLE_EQ(rows.rows[t][static_cast<std::size_t>(c)], want) << "row " << t << " pixel " << c;
      ta += want;
    }
    ta_sum += ta;
    ta_sq += ta * ta;
  }
  EXPECT_DOUBLE_EQ(state.ta_sum, ta_sum);
  EXPECT_DOUBLE_EQ(state.ta_sq_sum, ta_sq);
  EXPECT_EQ(state.row_len, width);
}

TEST(NormaliseLayer, ReadsNothingWithoutAPairOfReferences) {
  RunState state;
  state.table.NI0 = 1;
  state.table.i0_frames[0] = 1;
  state.row_len = 4;
  state.ta_sum = 5;
  MemoryReader reader(4);
  RecordingRows rows(4);
  NormaliseLayer(0, state, reader, rows);
  EXPECT_TRUE(reader.reads.empty());
  EXPECT_TRUE(rows.events.empty());
  EXPECT_EQ(state.ta_sum, 0.0);
}

}  // namespace
