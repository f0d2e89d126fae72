#pragma once
// The planning agent's brief from an uploaded file: plain text (UTF-8, bad bytes replaced), a
// Word document (paragraphs as Markdown, then its tables) or a PDF (the text of each page).
// Failures are core::Error BadRequest with the sentence the user sees.
#include <cstddef>
#include <string>
#include <string_view>

namespace agent::planner {

// The unpacked size of a Word document's main part that is read at most.
inline constexpr std::size_t kDocxPartLimit = 32u << 20;

// UTF-8 with every undecodable byte replaced by U+FFFD.
std::string repair_utf8(std::string_view bytes);
std::string docx_to_markdown(std::string_view bytes);
std::string pdf_to_text(std::string_view bytes);
// Dispatches on the file name's extension (lower-cased).
std::string file_to_markdown(std::string_view file_name, std::string_view bytes);

}  // namespace agent::planner
