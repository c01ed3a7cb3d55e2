/*
 * Loads a window's entry fields from the text records at the file's current position: one bulk
 * read, a checked decode, then hand-over by index.
 */
#include "tuning/ui/field_text_state.h"

#include <vector>

#include "toolkit/settings.h"
#include "toolkit/ui/base_wnd.h"
#include "tuning/core/tuning_settings.h"

void readCheckedFieldTexts(baseWnd& window, plat::RawFile& f, const std::string& path) {
    const int fields = window.fieldCount();
    if (fields <= 0) return;
    std::vector<uint8_t> bytes(static_cast<size_t>(fields) * FieldTextRecordBytes);
    const long long got = f.read(bytes.data(), bytes.size());
    // A short or failed read keeps just what arrived: with 3 fields and 250 bytes, two whole
    // records and 10 spare bytes.
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    const FieldTexts texts = decodeFieldTexts(bytes, fields);
    for (size_t k = 0; k < texts.texts.size(); ++k) {
        TextButton* field = window.field(static_cast<int>(k));
        if (field == nullptr || !texts.texts[k]) continue;
        field->setText(*texts.texts[k]);
        field->invalidate();
    }
    if (!texts.invalidFields.empty()) reportBadSettingsField(path, texts.invalidFields);
}
