// What the two benchmark programs share with the builders: the acquisition
// log read the plain way (one "frame coord angle flag" line per frame, frame
// numbers equal to line numbers, as the scan simulator writes them) and the
// order in which a builder reads the images of one layer.
#pragma once

#include <cstdio>
#include <vector>

struct BenchScan {
  std::vector<float> coord;   // by frame number; slot 0 unused
  std::vector<int> refs;      // reference frames, in log order
  int nsample = 0;            // sample lines
  int last_frame = 0;
  bool four_digits = false;   // "%04d" names from frame number 998 on

  // Frames strictly between consecutive references: the rows a layer fills.
  int FramesBetweenReferences() const {
    int n = 0;
    for (std::size_t m = 0; m + 1 < refs.size(); ++m)
      if (refs[m + 1] > refs[m] + 1) n += refs[m + 1] - refs[m] - 1;
    return n;
  }

  float CoordOf(int frame) const {
    return frame >= 0 && static_cast<std::size_t>(frame) < coord.size()
               ? coord[static_cast<std::size_t>(frame)]
               : 0.0f;
  }

  void ImageName(char (&name)[64], int frame, const char* extension) const {
    std::snprintf(name, sizeof name, four_digits ? "q%04d%s" : "q%03d%s", frame, extension);
  }
};

// Reads "output.log" of the current folder; false when it cannot be opened.
inline bool ReadBenchScan(BenchScan& scan) {
  std::FILE* f = std::fopen("output.log", "r");
  if (f == nullptr) return false;
  scan.coord.assign(1, 0.0f);
  int frame = 0, flag = 0;
  float coord = 0, angle = 0;
  while (std::fscanf(f, "%d %f %f %d", &frame, &coord, &angle, &flag) == 4) {
    scan.coord.push_back(coord);
    if (flag == 0) {
      scan.refs.push_back(frame);
    } else {
      ++scan.nsample;
    }
    scan.last_frame = frame;
  }
  std::fclose(f);
  scan.four_digits = scan.last_frame + 2 > 999;
  return true;
}
