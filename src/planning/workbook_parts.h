#pragma once
// Workbook parts written the way the workbook library (libxlsxwriter) writes them, so a part reads
// the same whichever writes it: a sheet's cells, with shared strings or, as the library's
// constant-memory mode writes them, inline; the shared strings part; and the archive, the parts of
// a workbook the library wrote (the frame: styles, tables, panes, column widths, document parts)
// with some replaced. For large sheets: the library keeps a tree node per cell and formats every
// write, and deflates at a level that costs more than the rest of an export together.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.h"

namespace planning::workbook {


// The library numbers formats in the order cells first use them: "0.00" (the figures), then bold
// (the Info labels); bold is the first when no figure is written.
constexpr int kPdStyle = 1;
constexpr std::size_t kTextMax = 32767;  // code points; the library refuses longer texts

// Texts and escapes as the library writes them in a text element.
inline void append_escaped(std::string& out, const std::string& t) {
  for (char c : t) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (u < 0x20 && c != '\t' && c != '\n') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "_x%04X_", u);
      out += buf;
    } else out += c;
  }
}

inline bool space_at_edge(const std::string& t) {
  const auto edge = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  return !t.empty() && (edge(t.front()) || edge(t.back()));
}

class Strings {
 public:
  // The text's index, the first occurrence giving it.
  std::uint32_t index(const std::string& text) {
    ++count_;
    auto [it, fresh] = index_.try_emplace(text, static_cast<std::uint32_t>(order_.size()));
    if (fresh) order_.push_back(&it->first);
    return it->second;
  }
  std::string part() const {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<sst "
        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"" +
        std::to_string(count_) + "\" uniqueCount=\"" + std::to_string(order_.size()) + "\">";
    for (const std::string* t : order_) {
      out += "<si><t";
      if (space_at_edge(*t)) out += " xml:space=\"preserve\"";
      out += '>';
      append_escaped(out, *t);
      out += "</t></si>";
    }
    out += "</sst>";
    return out;
  }

 private:
  std::unordered_map<std::string, std::uint32_t> index_;
  std::vector<const std::string*> order_;
  std::uint64_t count_ = 0;
};

inline std::string column_name(std::uint32_t col) {
  std::string out;
  for (std::uint32_t n = col + 1; n > 0; n = (n - 1) / 26) out.insert(out.begin(), static_cast<char>('A' + (n - 1) % 26));
  return out;
}

class SheetCells {
 public:
  enum class Texts { Shared, Inline };
  // Shared: texts go to a shared strings table of its own; Inline: in the cells, rows without
  // spans (the library's constant-memory layout).
  explicit SheetCells(Texts texts = Texts::Shared)
      : owned_(texts == Texts::Shared ? std::make_unique<Strings>() : nullptr), strings_(owned_.get()) {}
  explicit SheetCells(Strings& shared) : strings_(&shared) {}
  Strings& strings() { return *strings_; }
  bool styled() const { return styled_; }

  void text(std::uint32_t row, std::uint32_t col, const std::string& t, int style = 0) {
    if (t.empty()) return;  // the library writes nothing for an empty text without a format
    std::size_t points = 0;
    for (char c : t) points += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (points > kTextMax) return;
    if (!strings_) {
      std::string& out = cell(row, col, style, "\" t=\"inlineStr\"><is><t");
      out += space_at_edge(t) ? " xml:space=\"preserve\">" : ">";
      append_escaped(out, t);
      out += "</t></is></c>";
      return;
    }
    std::string& out = cell(row, col, style, "\" t=\"s\"><v>");
    append_uint(out, strings_->index(t));
    out += "</v></c>";
  }
  void boolean(std::uint32_t row, std::uint32_t col, bool v, int style = 0) {
    std::string& out = cell(row, col, style, "\" t=\"b\"><v>");
    out += v ? "1</v></c>" : "0</v></c>";
  }
  void number(std::uint32_t row, std::uint32_t col, double v, int style = 0) {
    styled_ = styled_ || style != 0;
    std::string& out = cell(row, col, style, "\"><v>");
    if (std::fabs(v) < 1e15 && v == std::floor(v) && !std::signbit(v == 0.0 ? v : 1.0)) {  // %.16G prints -0 as "-0"
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(v));
      out.append(buf, r.ptr);
    } else {
      std::uint64_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      auto [it, fresh] = numbers_.try_emplace(bits);
      if (fresh) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.16G", v);
        it->second = buf;
      }
      out += it->second;
    }
    out += "</v></c>";
  }

  // The sheet's part: the frame's part with its dimension and rows replaced by these.
  std::string part(const std::string& frame) const {
    const auto dim_at = frame.find("<dimension ref=\"");
    const auto dim_end = dim_at == std::string::npos ? dim_at : frame.find("\"/>", dim_at);
    auto data_at = frame.find("<sheetData");
    std::size_t data_end = std::string::npos;
    if (data_at != std::string::npos) {
      if (frame.compare(data_at, 12, "<sheetData/>") == 0)
        data_end = data_at + 12;
      else if (auto close = frame.find("</sheetData>", data_at); close != std::string::npos)
        data_end = close + 12;
    }
    if (dim_end == std::string::npos || data_end == std::string::npos || data_at < dim_end)
      throw core::Error(core::ErrorKind::Internal, "Could not write the workbook");
    std::string out;
    out.reserve(frame.size() + bytes_ + rows_.size() * 40);
    out.append(frame, 0, dim_at);
    out += "<dimension ref=\"";
    out += dimension();
    out.append(frame, dim_end, data_at - dim_end);
    if (rows_.empty()) {
      out += "<sheetData/>";
    } else {
      out += "<sheetData>";
      for (std::size_t block = 0; block * 16 < rows_.size(); ++block) {
        std::uint32_t lo = UINT32_MAX, hi = 0;
        for (std::size_t r = block * 16; r < std::min(rows_.size(), block * 16 + 16); ++r)
          if (!rows_[r].cells.empty()) {
            lo = std::min(lo, rows_[r].min_col);
            hi = std::max(hi, rows_[r].max_col);
          }
        const std::string spans = strings_ ? "\" spans=\"" + std::to_string(lo + 1) + ":" + std::to_string(hi + 1) : "";
        for (std::size_t r = block * 16; r < std::min(rows_.size(), block * 16 + 16); ++r) {
          if (rows_[r].cells.empty()) continue;
          out += "<row r=\"";
          append_uint(out, r + 1);
          out += spans;
          out += "\">";
          out += rows_[r].cells;
          out += "</row>";
        }
      }
      out += "</sheetData>";
    }
    out.append(frame, data_end, std::string::npos);
    return out;
  }

 private:
  struct Row {
    std::string cells;
    std::uint32_t min_col = UINT32_MAX, max_col = 0;
  };

  static void append_uint(std::string& out, std::uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
  }

  std::string& cell(std::uint32_t row, std::uint32_t col, int style, const char* open) {
    if (row >= rows_.size()) rows_.resize(row + 1);
    Row& r = rows_[row];
    r.min_col = std::min(r.min_col, col);
    r.max_col = std::max(r.max_col, col);
    min_row_ = std::min(min_row_, row);
    max_row_ = std::max(max_row_, row);
    min_col_ = std::min(min_col_, col);
    max_col_ = std::max(max_col_, col);
    if (col >= names_.size()) names_.resize(col + 1);
    if (names_[col].empty()) names_[col] = column_name(col);
    const std::size_t before = r.cells.size();
    r.cells += "<c r=\"";
    r.cells += names_[col];
    append_uint(r.cells, row + 1);
    if (style) {
      r.cells += "\" s=\"";
      append_uint(r.cells, static_cast<std::uint64_t>(style));
    }
    r.cells += open;
    bytes_ += r.cells.size() - before + 16;
    return r.cells;
  }

  std::string dimension() const {
    if (min_row_ > max_row_) return "A1";
    std::string first = names_[min_col_] + std::to_string(min_row_ + 1);
    if (min_row_ == max_row_ && min_col_ == max_col_) return first;
    return first + ":" + names_[max_col_] + std::to_string(max_row_ + 1);
  }

  std::unique_ptr<Strings> owned_;
  Strings* strings_;
  std::vector<Row> rows_;
  std::vector<std::string> names_;
  std::unordered_map<std::uint64_t, std::string> numbers_;
  std::uint32_t min_row_ = UINT32_MAX, max_row_ = 0, min_col_ = UINT32_MAX, max_col_ = 0;
  std::size_t bytes_ = 0;
  bool styled_ = false;
};

// The workbook at `path` with the named sheets' parts (and the shared strings, when given)
// replaced, as a new archive of the same parts in the same order, each dated 1980-01-01 00:00 as
// the library dates them; its bytes. Internal "Could not write the workbook" on failure.
std::string replace_parts(const std::string& path, const Strings* strings,
                          const std::vector<std::pair<std::string, const SheetCells*>>& sheets);

}  // namespace planning::workbook
