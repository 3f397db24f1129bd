// The guideline settings a message-protocol manikin scores a CPR session
// against: what SetLimitsEx fills and the guideline write carries in its
// 50-byte block (the block's order is the wire's, not this record's).
#pragma once

#include <cstdint>
#include <string>

namespace nordak {

struct GuidelineSettings {
  uint16_t force_limit_for_incomplete_release = 0;
  uint8_t depth_limit_for_incomplete_release = 0;
  uint8_t lower_comp_depth = 0;
  uint8_t upper_comp_depth = 0;
  uint8_t target_comp_rate = 0;
  uint8_t comp_inactivity_level3_timeout = 0;
  uint8_t comp_inactivity_level2_timeout = 0;
  uint8_t comp_inactivity_level1_timeout = 0;
  uint8_t comp_inactivity_level0_timeout = 0;
  uint8_t comp_inactivity_level0_timeout_w_vents = 0;
  uint8_t min_comp_rate = 0;
  uint8_t max_comp_rate = 0;
  uint8_t attempt_depth = 0;
  uint8_t num_comps_in_cycle = 0;
  uint8_t num_comps_in_cycle_two_rescuer = 0;
  uint8_t min_accepted_flowtime_percentage_comps_only = 0;
  uint8_t min_accepted_flowtime_percentage_cpr = 0;
  uint8_t min_accepted_flowtime_percentage_cpr_two_rescuer = 0;
  int32_t useRelativeDepth = 0;
  uint16_t vent_attempt_level = 0;
  uint16_t vent_adequate_level = 0;
  uint16_t vent_excessive_level = 0;
  uint16_t vent_inflation_time_min = 0;
  uint16_t vent_inflation_time_max = 0;
  uint8_t vent_rate_low_cpr = 0;
  uint8_t vent_rate_high_cpr = 0;
  uint8_t vent_rate_low_cpr_two_rescuer = 0;
  uint8_t vent_rate_high_cpr_two_rescuer = 0;
  uint8_t vent_rate_low_vents_only = 0;
  uint8_t vent_rate_high_vents_only = 0;
  uint8_t vent_inactivity_timeout = 0;
  uint8_t num_vents_in_cycle = 0;
  uint8_t reserved1 = 0;
  uint8_t isOfficial = 0;
  uint8_t reserved2 = 0;
  std::string guidelineID;

  // Zeroes the numbers; the identifier stays (and keeps its room).
  void ResetNumbers() {
    std::string id;
    id.swap(guidelineID);
    *this = GuidelineSettings();
    guidelineID.swap(id);
  }
};

}  // namespace nordak
