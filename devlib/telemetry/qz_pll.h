// PLL settings of a clock domain: the tables of reachable output frequencies
// and the search for the setting nearest to a requested frequency.
//
// Everything here is a pure function over immutable tables, so any number of
// threads may search at once.
//
// Two PLL models exist. The fixed-divider model runs the VCO from 6000 to
// 10000 MHz and divides it by one of the 30 dividers of kPllDividers; the
// fine-divider model runs it from 3200 to 6400 MHz with the dividers 4 to 255
// in steps of 0.5 (kPllFineDividers). The driver takes a setting as a VCO
// frequency, a divider and a multiplier.
#ifndef QZSML_TELEMETRY_QZ_PLL_H
#define QZSML_TELEMETRY_QZ_PLL_H

#include <cstdint>
#include <vector>

namespace qzsml {

enum class QzPllModel { kFixedDivider, kFineDivider };

// Output frequencies (MHz) of every VCO value and divider: one row per VCO
// value in increasing order; a row holds VCO / divider (single precision,
// rounded to the nearest integer, halves away from zero) for each divider
// in list order.
struct QzPllTable {
  std::vector<float> dividers;
  std::vector<std::vector<uint32_t>> rows;
};

// The table of `dividers` over the VCO values first, first + step, ... last
// (MHz).
QzPllTable BuildPllTable(const std::vector<float>& dividers, uint32_t vcoFirst, uint32_t vcoLast, uint32_t vcoStep);

// The table of a model (built on first use, never changed afterwards).
const QzPllTable& PllTable(QzPllModel model);

// Working record of one search.
struct QzPllSearchState {
  uint32_t target = 0;      // requested output (MHz); the search may scale it
  uint32_t currentVco = 0;  // VCO the domain runs at now (MHz)
  uint32_t vco = 0;         // chosen VCO (MHz)
  float divider = 0.0f;     // chosen divider, as written to the driver
  uint32_t output = 0;      // table entry chosen (MHz)
  float multiplier = 1.0f;  // chosen multiplier, before the fine model's scaling
};

// Chooses the setting nearest to state->target: exact at the current VCO,
// else the highest output for a target at or above it, else (fine model)
// the lowest output for a target below it, else the nearest entry of the
// whole table (the fixed model first scales a target below the lowest output
// by the smallest factor 2..100 that reaches it, kept as the multiplier).
void SearchPll(const QzPllTable& table, QzPllModel model, QzPllSearchState* state);

// Fixed-divider model only: a setting at the VCO state->vco whose output,
// divided by a multiplier 1..100, lies within 1 MHz of state->target. On
// success sets output (the divided value), divider and multiplier and returns
// true; otherwise leaves the state alone.
bool SearchPllSameVco(const QzPllTable& table, QzPllSearchState* state);

}  // namespace qzsml

#endif
