// The normalisation walk that the builders and the axis finders share (the
// rows it hands out, in which order, and which it marks as zeroed) and its
// kernel on its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "normalise/normalise.h"
#include "rows/row_reader.h"
#include "scanlog/scan_log.h"

namespace {

// Images in memory: the count of frame f (0: the dark frame) at pixel c is
// counts(f, c); the name tells the frame.
class MemoryReader : public RowReader {
 public:
  explicit MemoryReader(int width) : width_(width) {}
  const char* DarkName() const override { return "dark.mem"; }
  const char* Extension() const override { return ".mem"; }
  std::string DarkAboveSampleWarning(const char* image_name, int pixel, double, int, int,
                                     int) const override {
    warnings.push_back(std::string(image_name) + ":" + std::to_string(pixel));
    return "";
  }
  void ReadRow(const char* name, DetectorCount* row, std::int32_t layer, int, std::int16_t& row_len,
               CountSign& sign) override {
    sign = CountSign::kUnsigned;
    reads.push_back(name);
    const int frame =
        std::string(name) == "dark.mem" ? 0 : std::stoi(std::string(name).substr(1, 3));
    for (int c = 0; c < width_; ++c) row[c] = Count(frame, c, layer);
    row_len = static_cast<std::int16_t>(width_);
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
  auto table_owner = std::make_unique<ScanTable>();
  ScanTable& table = *table_owner;
  // Frames 1 to 11, references 1, 6 and 11; coord is the frame number.
  for (int f = 1; f <= 11; ++f) table.coord[f] = static_cast<float>(f);
  table.i0_frames[0] = 1;
  table.i0_frames[1] = 6;
  table.i0_frames[2] = 11;
  table.NI0 = 3;
  table.nsample = 8;
  table.nshot = 4;
  DarkRow dark;
  dark.width = width;
  for (int c = 0; c < width; ++c) dark.counts[c] = MemoryReader::Count(0, c, layer);

  MemoryReader reader(width);
  RecordingRows rows(width);
  const TaSums sums = NormaliseLayer(table, dark, layer, reader, rows);

  EXPECT_EQ(reader.reads,
            (std::vector<std::string>{"q001.mem", "q006.mem", "q002.mem", "q003.mem", "q004.mem",
                                      "q005.mem", "q006.mem", "q011.mem", "q007.mem", "q008.mem",
                                      "q009.mem", "q010.mem"}));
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
      const double want = frames[t] == 8 ? 0.0 : std::log(1000.0 / (1000.0 - 10.0 * c - frames[t]));
      EXPECT_DOUBLE_EQ(rows.rows[t][static_cast<std::size_t>(c)], want)
          << "row " << t << " pixel " << c;
      ta += want;
    }
    ta_sum += ta;
    ta_sq += ta * ta;
  }
  EXPECT_DOUBLE_EQ(sums.sum, ta_sum);
  EXPECT_DOUBLE_EQ(sums.sq_sum, ta_sq);
}

TEST(NormaliseLayer, ReadsNothingWithoutAPairOfReferences) {
  auto table = std::make_unique<ScanTable>();
  table->NI0 = 1;
  table->i0_frames[0] = 1;
  DarkRow dark;
  dark.width = 4;
  MemoryReader reader(4);
  RecordingRows rows(4);
  const TaSums sums = NormaliseLayer(*table, dark, 0, reader, rows);
  EXPECT_TRUE(reader.reads.empty());
  EXPECT_TRUE(rows.events.empty());
  EXPECT_EQ(sums.sum, 0.0);
  EXPECT_EQ(sums.sq_sum, 0.0);
}

// A longer scan for the walk with several readers: references every 40
// frames; some frames have a pixel at the dark level, and `missing` (when
// not 0) cannot be read.
class ScanReader : public RowReader {
 public:
  ScanReader(int width, int missing) : width_(width), missing_(missing) {}
  const char* DarkName() const override { return "dark.mem"; }
  const char* Extension() const override { return ".mem"; }
  std::string DarkAboveSampleWarning(const char* image_name, int pixel, double i0, int sample,
                                     int dark, int) const override {
    warnings->push_back(std::string(image_name) + ":" + std::to_string(pixel) + ":" +
                        std::to_string(i0) + ":" + std::to_string(sample) + ":" +
                        std::to_string(dark));
    return "";
  }
  void ReadRow(const char* name, DetectorCount* row, std::int32_t layer, int, std::int16_t& row_len,
               CountSign& sign) override {
    sign = CountSign::kUnsigned;
    const int frame = std::stoi(std::string(name).substr(1, 3));
    if (frame == missing_) {
      // A reader's words that the walk completes with the image's line.
      throw fault::Fault(fault::Code::kHiPicCannotOpen, {name}).WithStatus(-7);
    }
    for (int c = 0; c < width_; ++c) row[c] = Count(frame, c, layer);
    row_len = static_cast<std::int16_t>(width_);
  }
  std::unique_ptr<RowReader> Clone() const override {
    auto clone = std::make_unique<ScanReader>(width_, missing_);
    clone->warnings = warnings;  // only the first reader warns
    return clone;
  }
  static bool IsReference(int frame) { return frame % 40 == 1; }
  static DetectorCount Count(int frame, int c, int layer) {
    const int dark = 90 + (c * 7 + layer) % 13;
    if (frame == 0) return static_cast<DetectorCount>(dark);
    if (IsReference(frame)) return static_cast<DetectorCount>(dark + 2000 + frame + c);
    if (frame % 17 == 0 && c == frame % 5) return static_cast<DetectorCount>(dark - 1);
    return static_cast<DetectorCount>(dark + 1500 - (c * frame) % 700);
  }
  std::shared_ptr<std::vector<std::string>> warnings =
      std::make_shared<std::vector<std::string>>();

 private:
  int width_;
  int missing_;
};

// Every row kept, for any thread to fill.
class KeepAllRows : public NormalisedRows {
 public:
  KeepAllRows(int width, std::uint64_t count, std::uint64_t batch)
      : width_(static_cast<std::size_t>(width)), batch_(batch),
        rows(count, std::vector<double>(width_, -1.0)) {}
  double* Row(std::uint64_t t) override { return rows.at(t).data(); }
  void Done(std::uint64_t t, bool zeroed) override {
    done.push_back(std::to_string(t) + (zeroed ? " zeroed" : ""));
  }
  std::uint64_t MaxBatch() const override { return batch_; }

  std::size_t width_;
  std::uint64_t batch_;
  std::vector<std::vector<double>> rows;
  std::vector<std::string> done;
};

// Whatever the number of readers and the batch size, the walk hands out
// the same rows, reports them in the same order with the same warnings and
// sums (bit for bit), and ends at the same first unreadable frame, after
// the same warnings.
TEST(NormaliseLayer, SeveralReadersGiveWhatOneGives) {
  const int width = 37, layer = 2, last = 201;
  auto table = std::make_unique<ScanTable>();
  for (int f = 1; f <= last; ++f) {
    table->coord[f] = 0.5f * static_cast<float>(f);
    if (ScanReader::IsReference(f)) table->i0_frames[table->NI0++] = f;
  }
  table->nsample = last - table->NI0;
  table->nshot = table->nsample / 2;
  DarkRow dark;
  dark.width = width;
  for (int c = 0; c < width; ++c) dark.counts[c] = ScanReader::Count(0, c, layer);
  const auto rows = static_cast<std::uint64_t>(CountFramesBetweenReferences(*table));

  for (const int missing : {0, 2, 95, 200}) {
    SCOPED_TRACE("missing frame " + std::to_string(missing));
    struct Run {
      std::vector<std::vector<double>> rows;
      std::vector<std::string> done, warnings;
      TaSums sums;
      std::string fault;
    };
    const auto walk = [&](int readers, std::uint64_t batch) {
      ScanReader first(width, missing);
      std::vector<std::unique_ptr<RowReader>> clones;
      std::vector<RowReader*> all{&first};
      for (int i = 1; i < readers; ++i) {
        clones.push_back(first.Clone());
        all.push_back(clones.back().get());
      }
      KeepAllRows sink(width, rows, batch);
      Run run;
      try {
        run.sums = NormaliseLayer(*table, dark, layer, all, sink);
      } catch (const fault::Fault& fault) {
        run.fault = fault.Text();
      }
      run.rows = sink.rows;
      run.done = sink.done;
      run.warnings = *first.warnings;
      return run;
    };
    const Run one = walk(1, 1);
    EXPECT_EQ(one.warnings.empty(), missing == 2);  // frame 17 is the first to warn
    EXPECT_EQ(one.fault.empty(), missing == 0);
    for (const int readers : {2, 3}) {
      for (const std::uint64_t batch : {1u, 7u, 32u}) {
        SCOPED_TRACE(std::to_string(readers) + " readers, batch " + std::to_string(batch));
        const Run many = walk(readers, batch);
        EXPECT_EQ(many.done, one.done);
        EXPECT_EQ(many.warnings, one.warnings);
        EXPECT_EQ(many.fault, one.fault);
        // Rows past the fault may have been filled by now; those before it
        // are the same bit for bit.
        for (std::size_t t = 0; t < one.done.size(); ++t) {
          ASSERT_EQ(std::memcmp(many.rows[t].data(), one.rows[t].data(),
                                sizeof(double) * static_cast<std::size_t>(width)), 0)
              << "row " << t;
        }
        EXPECT_EQ(std::memcmp(&many.sums, &one.sums, sizeof(TaSums)), 0);
      }
    }
  }
}

// The kernel on its own: the reference line through two reference rows, and
// one sample row against it.
TEST(NormaliseKernel, InterpolatesTheReferenceLinearlyInCoord) {
  const std::int32_t dark[] = {10, 20, 30};
  const std::int32_t ref_a[] = {110, 220, 30};   // 100, 200, 0 above the dark at coord 2
  const std::int32_t ref_b[] = {310, 220, 130};  // 300, 200, 100 above the dark at coord 4
  double slope[3], intercept[3];
  ReferenceLine(ref_a, ref_b, dark, 2.0, 4.0, 3, slope, intercept);
  const double want_slope[] = {100, 0, 50}, want_intercept[] = {-100, 200, -100};
  for (int k = 0; k < 3; ++k) {
    EXPECT_DOUBLE_EQ(slope[k], want_slope[k]) << k;
    EXPECT_DOUBLE_EQ(intercept[k], want_intercept[k]) << k;
  }
}

TEST(NormaliseKernel, RowIsTheLogOfReferenceOverSample) {
  struct Case {
    const char* name;
    std::vector<std::int32_t> sample;
    int first_bad;
    std::vector<double> out;
  };
  // I0 = 3 * x + 100 at every pixel, x = 10: 130 above the dark of 5.
  const Case cases[] = {
      {"every pixel above the dark",
       {135, 70, 18},
       -1,
       {std::log(130.0 / 130.0), std::log(130.0 / 65.0), std::log(130.0 / 13.0)}},
      {"a pixel at the dark zeroes the row", {135, 5, 18}, 1, {0, 0, 0}},
      {"the first of two below the dark is named", {4, 3, 18}, 0, {0, 0, 0}},
  };
  const std::int32_t dark[] = {5, 5, 5};
  const double slope[] = {3, 3, 3}, intercept[] = {100, 100, 100};
  const ExactLog log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> out(3, -1.0);
    double ta = -1.0;
    EXPECT_EQ(NormaliseRow(c.sample.data(), dark, slope, intercept, 10.0, 3, log, out.data(), ta),
              c.first_bad);
    for (int k = 0; k < 3; ++k)
      EXPECT_DOUBLE_EQ(out[static_cast<std::size_t>(k)], c.out[static_cast<std::size_t>(k)]) << k;
    // Bit for bit the sum in pixel order.
    EXPECT_EQ(ta, (c.out[0] + c.out[1]) + c.out[2]);
  }
}

}  // namespace
