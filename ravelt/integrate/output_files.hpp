// Names of the run's output files and their header texts, set by the TITLE,
// PNAM, DNAM, GENFILE and HKLOUT keywords; read by the generate-file and MTZ
// output. The MTZ name itself is RunState::HKLOUT.
#pragma once

#include <string>

namespace rav::integrate {

struct OutputFiles {
  std::string TITLE;        // title of the generate and MTZ files (80 characters)
  std::string PNAME;        // project name (20 characters)
  std::string DNAME;        // dataset name (20 characters)
  std::string GENFILE;      // generate-file name (200 characters); "" lets the set-up derive one
  bool GENFILESET = false;  // GENFILE given
  bool HKLOUTSET = false;   // HKLOUT given
  bool HKLOUTNEW = false;   // HKLOUT given since the last run's output files were opened
  bool MULTIPLE = false;    // a new MTZ file after each block of images
  int NEWMATMODE = 0;       // 2: NEWMAT named the new-matrix file; 1: the autoindexing wrote it
};

}  // namespace rav::integrate
