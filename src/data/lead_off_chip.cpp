/*
 * Names each LeadOffChip value for logs; a value outside the five enumerators falls back to
 * "None".
 */
#include "data/lead_off_chip.h"

namespace zento::data {

std::string_view value_name(LeadOffChip chip) {
  switch (chip) {
    case LeadOffChip::None: return "None";
    case LeadOffChip::Chip1: return "Chip1";
    case LeadOffChip::Chip2: return "Chip2";
    case LeadOffChip::Chip3: return "Chip3";
    case LeadOffChip::Chip4: return "Chip4";
  }
  return "None";
}

}  // namespace zento::data
