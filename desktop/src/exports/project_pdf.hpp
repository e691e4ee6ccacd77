#pragma once
// The project catalogue as a PDF: the head with the project's name, customer
// and description, the list heading with the number of items and pieces,
// then one block per item (number, thumbnail, brand and SKU, name, variant,
// quantity, note, access warning), on the catalogue's page frame.
#include "core/json.hpp"
#include "exports/project_export.hpp"

#include <string>
#include <vector>

namespace tarn {

// The catalogue's bytes; "PDF yazı tipi okunamadı" when the face cannot be
// parsed. A missing logo or thumbnail only leaves the picture out; with
// `unpictured`, the positions of the rows that got no picture are appended.
Result<std::string> write_project_pdf(const UserProject& project, const std::vector<ExportRow>& rows,
                                      std::vector<std::size_t>* unpictured = nullptr);

}  // namespace tarn
