/*
 * Supplies the defaults of a map that takes any pulse as it is, and composes maps into chains.
 * Parameters and grids run through a chain first map to last; gradients, and a pulse being turned
 * back into parameters, run last to first. PulseMaps uses the two chains to derive the field's
 * system and to print the hardware section.
 */
#include "optimize/pulse_map.h"

#include <limits>
#include <ostream>
#include <sstream>

#include "optimize/startup.h"

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
}  // namespace

std::vector<double> PulseMap::parameters(const std::vector<double>& x,
                                         int* moved) const {
  if (moved) *moved = 0;
  return x;
}

std::string PulseMap::fault(const std::vector<double>&) const { return ""; }

void PulseMap::describe(std::ostream&) const {}

void PulseMap::moving(std::ostream&) const {}

MapChain& MapChain::then(std::shared_ptr<const PulseMap> map) {
  maps_.push_back(std::move(map));
  return *this;
}

std::vector<double> MapChain::lower() const {
  if (maps_.empty()) return {};
  // Only the first map's parameters are the chain's own, so bounds of later maps do not appear
  // here.
  std::vector<double> b = maps_.front()->lower();
  if (b.empty()) b.assign(maps_.front()->size(), -kInf);
  return b;
}

std::vector<double> MapChain::upper() const {
  if (maps_.empty()) return {};
  std::vector<double> b = maps_.front()->upper();
  if (b.empty()) b.assign(maps_.front()->size(), kInf);
  return b;
}

std::vector<double> MapChain::apply(const std::vector<double>& p) const {
  std::vector<double> x = p;
  for (const auto& map : maps_) x = map->apply(x);
  return x;
}

std::vector<double> MapChain::pull_back(const std::vector<double>& p,
                                        const std::vector<double>& grad) const {
  // The parameters of each map: the chain's, then each map's pulse.
  std::vector<std::vector<double>> at{p};
  // at[i] is what map i takes, so the last map's output is not needed. Writing i + 1 < size() also
  // keeps an empty chain from wrapping around. For maps A then B, at is {p, A(p)}: B pulls back at
  // A(p), then A at p.
  for (std::size_t i = 0; i + 1 < maps_.size(); ++i) {
    at.push_back(maps_[i]->apply(at.back()));
  }
  std::vector<double> g = grad;
  for (std::size_t i = maps_.size(); i-- > 0;) {
    g = maps_[i]->pull_back(at[i], g);
  }
  return g;
}

PulseGrid MapChain::grid(const PulseGrid& given) const {
  PulseGrid g = given;
  for (const auto& map : maps_) g = map->grid(g);
  return g;
}

std::vector<double> MapChain::parameters(const std::vector<double>& x,
                                         std::vector<int>* moved) const {
  // Sized before the loop takes pointers to its entries; the index keeps the chain's order
  // although the walk is backwards.
  if (moved) moved->assign(maps_.size(), 0);
  std::vector<double> p = x;
  for (std::size_t i = maps_.size(); i-- > 0;) {
    p = maps_[i]->parameters(p, moved ? &(*moved)[i] : nullptr);
  }
  return p;
}

std::string MapChain::fault(const std::vector<double>& x) const {
  for (const auto& map : maps_) {
    std::string line = map->fault(x);
    if (!line.empty()) return line;
  }
  return "";
}

FomSystem PulseMaps::field_system(FomSystem programmed) const {
  const PulseGrid g =
      hardware.grid({programmed.length, programmed.time_step});
  programmed.length = g.length;
  programmed.time_step = g.time_step;
  return programmed;
}

void PulseMaps::describe(std::ostream& out) const {
  std::ostringstream lines;
  // Takes over the precision of out, so numbers print as they would there; buffering shows whether
  // there are any lines before a separator is written.
  lines.copyfmt(out);
  for (const MapChain* chain : {&design, &hardware}) {
    for (const auto& map : chain->maps()) map->describe(lines);
  }
  if (lines.str().empty()) return;
  out << "\n" << kSeparator << "\n" << "Hardware:\n" << lines.str() << "\n"
      << kSeparator << std::endl;
}
