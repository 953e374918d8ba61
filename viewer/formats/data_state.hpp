// State of the viewer's data side (keyword-header and MAR images): the
// stored keyword header, the saturation value and the unturned copy of a
// MAR plate that the peak search works on. Reached through the viewer
// context (created on first use).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "display/viewer_state.hpp"
#include "formats/background.hpp"
#include "predict/engine.hpp"
#include "spots/param_predict.hpp"
#include "spots/peak_search.hpp"
#include "spots/spot_list.hpp"

namespace viewer {

inline constexpr std::size_t SMV_MAX_HEADER = 8192;  // longest keyword header read
inline constexpr int SMV_MAX_SIDE = 10000;           // SIZE1 and SIZE2
inline constexpr std::size_t MAR_MAX_OVERFLOWS = 1u << 24;  // overflow records accepted

struct DataState {
  std::string smv_header;         // header of the last keyword-header image, as read
  int ccd_image_saturation = 0;   // kept until another header sets it
  std::vector<std::int32_t> orig_unrot_data;  // MAR: the plate as stored (not turned)
  bool unrot_is_data = false;     // orig_unrot_data is the record's array itself
  std::vector<unsigned char> mar_header;  // the 2400-byte MAR record as converted
  std::string run_dir;            // the working directory at start-up (peaks files)
  SpotState spots;                // the overlaid list
  DenzoParams params;             // parameter-file predictions
  std::vector<predict::PredRefl> predicted;  // the engine's work array
  PeakSearchState peak_search;
  PeakSettings peak_settings;
  BackgroundWork background;
  DataState();
};

DataState& data_state(ViewerContext& ctx);

}  // namespace viewer
