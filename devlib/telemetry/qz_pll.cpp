#include "telemetry/qz_pll.h"

#include <cmath>
#include <cstdlib>

#include "core/qz_service_tables.h"

namespace qzsml {

namespace {

// A table entry: row and column.
struct Cell {
  size_t row = 0;
  size_t col = 0;
};

int64_t Distance(uint32_t a, uint32_t b) { return std::llabs(static_cast<int64_t>(a) - static_cast<int64_t>(b)); }

// VCO of a row: its first entry times the first divider, truncated.
uint32_t RowVco(const QzPllTable& table, size_t row) {
  return static_cast<uint32_t>(static_cast<float>(table.rows[row][0]) * table.dividers[0]);
}

// Takes the entry `cell` as the setting: in the fixed model its divider is
// written and the multiplier stays; in the fine model the divider is 1 and
// the entry's divider becomes the multiplier.
void Choose(const QzPllTable& table, QzPllModel model, Cell cell, QzPllSearchState* state) {
  state->vco = RowVco(table, cell.row);
  state->output = table.rows[cell.row][cell.col];
  if (model == QzPllModel::kFixedDivider) {
    state->divider = table.dividers[cell.col];
  } else {
    state->divider = 1.0f;
    state->multiplier = table.dividers[cell.col];
  }
}

// Step 1: an entry equal to the target in the row of the current VCO.
bool ExactAtCurrentVco(const QzPllTable& table, QzPllModel model, QzPllSearchState* state) {
  for (const std::vector<uint32_t>& row : table.rows) {
    const uint32_t key = model == QzPllModel::kFixedDivider ? row[0] : 2 * row[0];
    if (key != state->currentVco) continue;
    for (size_t col = 0; col < row.size(); ++col) {
      if (row[col] != state->target) continue;
      state->vco = state->currentVco;
      state->output = row[col];
      if (model == QzPllModel::kFixedDivider) {
        state->divider = table.dividers[col];
        state->multiplier = 1.0f;
      } else {
        state->divider = 1.0f;
        state->multiplier = table.dividers[col];
      }
      return true;
    }
    return false;  // only the first row with the key counts
  }
  return false;
}

// Step 4: the entry equal to the target, else the nearest one (the first of
// equal distance wins); within a row the scan stops after the first entry
// below the target.
Cell Nearest(const QzPllTable& table, uint32_t target) {
  Cell best;
  int64_t bestDistance = 2147483647;
  for (size_t r = 0; r < table.rows.size(); ++r) {
    const std::vector<uint32_t>& row = table.rows[r];
    for (size_t c = 0; c < row.size(); ++c) {
      if (row[c] == target) return Cell{r, c};
      const int64_t distance = Distance(target, row[c]);
      if (distance < bestDistance) {
        bestDistance = distance;
        best = Cell{r, c};
      }
      if (row[c] < target) break;
    }
  }
  return best;
}

}  // namespace

QzPllTable BuildPllTable(const std::vector<float>& dividers, uint32_t vcoFirst, uint32_t vcoLast, uint32_t vcoStep) {
  QzPllTable table;
  table.dividers = dividers;
  if (vcoStep == 0 || dividers.empty()) return table;
  for (uint64_t vco = vcoFirst; vco <= vcoLast; vco += vcoStep) {
    std::vector<uint32_t> row;
    row.reserve(dividers.size());
    for (float divider : dividers) {
      const float output = static_cast<float>(vco) / divider;
      row.push_back(static_cast<uint32_t>(std::lround(output)));
    }
    table.rows.push_back(std::move(row));
  }
  return table;
}

const QzPllTable& PllTable(QzPllModel model) {
  static const QzPllTable fixed =
      BuildPllTable(std::vector<float>(kPllDividers.begin(), kPllDividers.end()), 6000, 10000, 100);
  static const QzPllTable fine = BuildPllTable(kPllFineDividers, 3200, 6400, 100);
  return model == QzPllModel::kFixedDivider ? fixed : fine;
}

void SearchPll(const QzPllTable& table, QzPllModel model, QzPllSearchState* state) {
  if (table.rows.empty() || table.dividers.empty()) return;
  if (ExactAtCurrentVco(table, model, state)) return;

  // At or above the highest output.
  const uint32_t top = table.rows.back()[0];
  if (state->target >= top) {
    state->vco = static_cast<uint32_t>(static_cast<float>(top) * table.dividers[0]);
    state->output = top;
    if (model == QzPllModel::kFixedDivider) {
      state->divider = table.dividers[0];
      state->multiplier = 1.0f;
    } else {
      state->divider = 1.0f;
      state->multiplier = table.dividers[0];
    }
    return;
  }

  // Below the lowest output.
  const uint32_t bottom = table.rows.front().back();
  if (state->target < bottom) {
    if (model == QzPllModel::kFineDivider) {
      state->vco = RowVco(table, 0);
      state->divider = 1.0f;
      state->multiplier = table.dividers.back();
      state->output = bottom;
      return;
    }
    for (uint32_t i = 2; i <= 100; ++i) {
      if (static_cast<uint64_t>(i) * state->target >= bottom) {
        state->target *= i;
        state->multiplier = static_cast<float>(i);
        break;
      }
    }
  }

  Choose(table, model, Nearest(table, state->target), state);
}

bool SearchPllSameVco(const QzPllTable& table, QzPllSearchState* state) {
  const std::vector<uint32_t>* found = nullptr;
  for (const std::vector<uint32_t>& row : table.rows) {
    if (row[0] == state->vco) {
      found = &row;
      break;
    }
  }
  if (found == nullptr) return false;
  const std::vector<uint32_t>& row = *found;
  for (uint32_t j = 1; j <= 100; ++j) {
    for (size_t c = row.size(); c-- > 0;) {
      const uint32_t entry = row[c];
      const double ratio = static_cast<double>(entry) / (static_cast<double>(table.dividers[c]) * 1000.0);
      if (!(ratio <= 2.0)) continue;
      const uint32_t divided = entry / j;
      if (Distance(divided, state->target) <= 1) {
        state->output = divided;
        state->divider = table.dividers[c];
        state->multiplier = static_cast<float>(j);
        return true;
      }
    }
  }
  return false;
}

}  // namespace qzsml
