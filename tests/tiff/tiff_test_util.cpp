/*
 * Helpers the TIFF tests share. Read runs ReadTiffLine on a path and returns a ReadResult holding
 * either the width, height, bits, format and row, or the fault it threw, and ReadAllRows builds on
 * it by reading the attributes once and then each row in its own call. MemoryStream puts strip
 * bytes in a temporary file named "strip", which DecodeStrip and DecodeFault drive a StripSource
 * over, so every fault they catch must carry that name. TestPixels and MixedPixels make repeatable
 * pixel sets. LibtiffStrip writes an image, runs tiffcp on it and reads back the raw strip libtiff
 * made, giving coded strips from an independent encoder.
 */
#include "tiff/tiff_test_util.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace tiff_test {

namespace {

// Pixels with smooth stretches and noise.
std::vector<std::uint16_t> MixedPixels(std::uint32_t width, std::uint32_t height, int bits) {
  const std::vector<std::uint16_t> noise = TestPixels(width, height, bits, 5);
  // With bits 0 the mask is 0 and every pixel is 0; with 16 it is 0xFFFF.
  const std::uint32_t mask = (1u << bits) - 1u;
  std::vector<std::uint16_t> pixels;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Bands are 64 columns wide and shift by one per row. For example, x = 70, y = 0 gives band
      // 1 and the constant 7, so smooth ramps, flat runs and noise all occur in one image.
      const std::uint32_t band = (x / 64 + y) % 3;
      std::uint32_t value = noise[std::size_t{y} * width + x];
      if (band == 0) value = (x / 8 + y) & mask;
      if (band == 1) value = 7 & mask;
      pixels.push_back(static_cast<std::uint16_t>(value));
    }
  }
  return pixels;
}

// Absolute path of `program` found on PATH, or "".
std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // Empty and relative PATH entries are skipped, so the result is always absolute; the first
    // executable match wins.
    if (dir.empty() || dir[0] != '/') continue;
    const std::string candidate = dir + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

ReadResult Read(const std::string& path, int line, bool want_row) {
  ReadResult result;
  // The row stays null unless the call succeeds, which lets the fault branch check that a failed
  // call handed out no row.
  std::uint16_t* row = nullptr;
  try {
    TiffReader reader;
    // Passing null for the row asks only for the attributes.
    result.status = ReadTiffLine(reader, path.c_str(), &result.width, &result.height, &result.bits,
                                 want_row ? &row : nullptr, line, &result.format);
  } catch (const fault::Fault& fault) {
    result.fault = fault;
    EXPECT_EQ(row, nullptr) << "a row handed out by a failed call";
    return result;
  }
  if (want_row) {
    // The row belongs to the caller and comes as a new[] array of width samples; it is copied out
    // and then freed.
    result.row.assign(row, row + result.width);
    delete[] row;
  }
  return result;
}

}  // namespace

ReadResult ReadLine(const std::string& path, int line) { return Read(path, line, true); }
ReadResult ReadAttributes(const std::string& path, int line) { return Read(path, line, false); }

std::vector<std::vector<std::uint16_t>> ReadAllRows(const std::string& path) {
  std::vector<std::vector<std::uint16_t>> rows;
  const ReadResult attributes = ReadAttributes(path);
  EXPECT_EQ(attributes.Message(), "") << path;
  // Each row is a separate ReadLine on the path, so any fault names the row it came from.
  for (int y = 0; y < attributes.height; ++y) {
    ReadResult result = ReadLine(path, y);
    EXPECT_EQ(result.Message(), "") << path << " row " << y;
    rows.push_back(std::move(result.row));
  }
  return rows;
}

::testing::AssertionResult IsFault(const ReadResult& result, const std::string& path,
                                   const std::string& message) {
  if (!result.fault) return ::testing::AssertionFailure() << "no fault, expected \"" << message << "\"";
  // Both the fault's file and its message must match.
  if (TiffFaultFile(*result.fault) != path || TiffFaultMessage(*result.fault) != message) {
    return ::testing::AssertionFailure()
           << "fault \"" << TiffFaultFile(*result.fault) << " : " << TiffFaultMessage(*result.fault)
           << "\", expected \"" << path << " : " << message << "\"";
  }
  return ::testing::AssertionSuccess();
}

MemoryStream::MemoryStream(const std::string& bytes) {
  stream_.file_name = "strip";
  stream_.stream = std::tmpfile();
  if (stream_.stream == nullptr) throw std::runtime_error("tmpfile failed");
  if (std::fwrite(bytes.data(), 1, bytes.size(), stream_.stream) != bytes.size())
    throw std::runtime_error("tmpfile write failed");
  // Rewinding makes strip offsets count from the first stored byte.
  std::rewind(stream_.stream);
}

// Closing a tmpfile also removes it.
MemoryStream::~MemoryStream() { std::fclose(stream_.stream); }

std::vector<int> DecodeStrip(const StripSource& source, const std::string& bytes, std::size_t count,
                             bool end) {
  MemoryStream memory(bytes);
  StripStream& stream = memory.stream();
  // The byte count is the full stored size, so running past the bytes faults as too few codes
  // rather than at end of file.
  source.StartStrip(stream, 0, static_cast<std::uint32_t>(bytes.size()));
  std::vector<int> decoded;
  for (std::size_t i = 0; i < count; ++i) decoded.push_back(source.NextStripByte(stream));
  // With end false, surplus bytes after count are never looked at.
  if (end) source.EndStrip(stream);
  return decoded;
}

std::string DecodeFault(const StripSource& source, const std::string& bytes, std::size_t count,
                        bool end) {
  try {
    DecodeStrip(source, bytes, count, end);
  } catch (const fault::Fault& fault) {
    // Every fault here must come from the MemoryStream, whose file name is "strip".
    EXPECT_EQ(TiffFaultFile(fault), "strip");
    return TiffFaultMessage(fault);
  }
  return "";
}

std::vector<std::uint16_t> TestPixels(std::uint32_t width, std::uint32_t height, int bits,
                                      std::uint32_t seed) {
  std::vector<std::uint16_t> pixels;
  const std::uint32_t mask = bits == 0 ? 0u : (1u << bits) - 1u;
  // A linear congruential generator seeded from seed, so the same seed always gives the same
  // pixels; taking bits from state >> 8 avoids its weakest low bits.
  std::uint32_t state = seed * 2654435761u + 12345u;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      state = state * 1103515245u + 12345u;
      pixels.push_back(static_cast<std::uint16_t>((state >> 8) & mask));
    }
  }
  return pixels;
}

std::vector<std::vector<std::uint16_t>> RowsOf(const std::vector<std::uint16_t>& pixels,
                                               std::uint32_t width) {
  std::vector<std::vector<std::uint16_t>> rows;
  // A trailing partial row is dropped, and width 0 gives no rows instead of looping forever.
  for (std::size_t at = 0; at + width <= pixels.size() && width > 0; at += width)
    rows.emplace_back(pixels.begin() + static_cast<std::ptrdiff_t>(at),
                      pixels.begin() + static_cast<std::ptrdiff_t>(at + width));
  return rows;
}

const std::string& Tiffcp() {
  // The PATH search runs once, on first use.
  static const std::string path = FindOnPath("tiffcp");
  return path;
}

// Runs tiffcp with `options` from `in` to `out`, its messages going to
// out + ".log"; fails the test when tiffcp is missing or fails.
bool RunTiffcp(const std::vector<std::string>& options, const std::string& in,
               const std::string& out) {
  if (Tiffcp().empty()) {
    ADD_FAILURE() << "tiffcp not found on PATH (package libtiff-tools)";
    return false;
  }
  std::vector<std::string> args{Tiffcp()};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(in);
  args.push_back(out);
  std::vector<char*> argv;
  // argv points into the strings in args, which must stay alive until posix_spawn returns.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string log = out + ".log";
  // The child's stdout goes to the log, and stderr is duplicated onto it, so both streams land in
  // one file.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // A failed spawn, a failed wait, a signal or a nonzero exit status all count as failure.
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::string command;
    for (const std::string& arg : args) command += arg + " ";
    ADD_FAILURE() << "failed: " << command << "(see " << log << ")";
    return false;
  }
  return true;
}

tiff_writer::TiffImage Image(std::uint32_t width, std::uint32_t height, int bits) {
  tiff_writer::TiffImage image;
  image.width = width;
  image.height = height;
  image.bits = bits;
  image.pixels = MixedPixels(width, height, bits);
  return image;
}

std::string LibtiffStrip(const tiff_writer::TiffImage& image, const std::string& coding) {
  ScratchDir dir;
  tiff_writer::TiffFile original = tiff_writer::ImageFile(image);
  // The predictor tag is dropped from the input, so tiffcp codes the plain samples.
  original.Remove(tiff_writer::kPredictor);
  const std::string in = dir.Write("in.tif", tiff_writer::MakeTiff(original));
  const std::string out = dir.PathOf("out.tif");
  // Rows per strip equal to the height makes tiffcp write exactly one strip, which is the only
  // strip read below.
  if (!RunTiffcp({"-c", coding, "-r", std::to_string(image.height)}, in, out)) return "";
  // Warnings from libtiff are silenced so that they do not clutter the test output.
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(out.c_str(), "r");
  if (tif == nullptr) {
    ADD_FAILURE() << "libtiff cannot open its own file";
    return "";
  }
  std::string strip(static_cast<std::size_t>(TIFFRawStripSize(tif, 0)), '\0');
  if (TIFFReadRawStrip(tif, 0, strip.data(), static_cast<tmsize_t>(strip.size())) < 0)
    ADD_FAILURE() << "libtiff cannot read its own strip";
  TIFFClose(tif);
  return strip;
}

}  // namespace tiff_test
