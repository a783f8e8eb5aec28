/*
 * Lookups over the constant chip tables: each search walks its table in order and returns the
 * first entry whose name equals the string, or nullptr. The model list, list indexes and baud
 * choices come from kChipProfiles, with "Select MCU" at index 0. The closing record and the EEPROM
 * rules combine a model's row with the family's rule, and the family's rule is applied after the
 * model's.
 */
#include "boottool/engine/chip_catalogue.h"

#include <cctype>

namespace kv::boot {

const ChipProfile* FindProfile(const std::string& model) {
    for (const ChipProfile& p : kChipProfiles)
        if (model == p.model) return &p;
    return nullptr;
}

const FamilyRule* FindFamilyRule(const std::string& family) {
    for (const FamilyRule& r : kFamilyRules)
        if (family == r.family) return &r;
    return nullptr;
}

const IdentityRule* FindIdentityRule(const std::string& bootId) {
    for (const IdentityRule& r : kIdentityRules)
        if (bootId == r.bootId) return &r;
    return nullptr;
}

std::vector<std::string> FillModelList() {
    std::vector<std::string> list{kSelectMcu};
    for (const ChipProfile& p : kChipProfiles) list.emplace_back(p.model);
    return list;
}

int ModelIndex(const std::string& model) {
    // Counting starts at 1 because FillModelList puts "Select MCU" at index 0; e.g. "KV611W", the
    // second row, gives 2.
    int i = 1;
    for (const ChipProfile& p : kChipProfiles) {
        if (model == p.model) return i;
        ++i;
    }
    return 0;
}

std::string ModelAtIndex(int index) {
    constexpr int count = static_cast<int>(std::size(kChipProfiles));
    // Index 0, negative indexes and any index past the sixteenth row all map back to "Select MCU",
    // so ModelIndex(ModelAtIndex(i)) is i for 1..16 and 0 otherwise.
    if (index < 1 || index > count) return kSelectMcu;
    return kChipProfiles[index - 1].model;
}

ModelSelection ModelSelectionFor(int index) {
    ModelSelection s;
    s.model = ModelAtIndex(index);
    if (const ChipProfile* p = FindProfile(s.model)) {
        s.bauds.assign(p->bauds.begin(), p->bauds.end());
        s.defaultBaudIndex = p->defaultBaudIndex;
        s.eepromBoxEnabled = p->eepromBox;
    } else {
        // No profile is found only for "Select MCU", since ModelAtIndex yields nothing else: the
        // full standard list, where entry 2 is "115200", and no EEPROM box.
        s.bauds.assign(std::begin(kStandardBauds), std::end(kStandardBauds));
        s.defaultBaudIndex = 2;  // "115200"
        s.eepromBoxEnabled = false;
    }
    return s;
}

uint32_t ConnectRate(const std::string& model) {
    const ChipProfile* p = FindProfile(model);
    return p ? p->connectRate : 115200;
}

bool ChipTypeMatches(const std::string& family, const std::string& model) {
    // An empty family never matches, even for an empty model; otherwise an exact name or the row's
    // acceptedFamily matches, e.g. family "KV478x" with model "KV478xF".
    if (family.empty()) return false;
    if (family == model) return true;
    const ChipProfile* p = FindProfile(model);
    return p && p->acceptedFamily && family == p->acceptedFamily;
}

namespace {

InfoRecord apply(const InfoRecordRule& rule, uint32_t flash, uint32_t entrance) {
    InfoRecord r;
    // Example with kInfoF508 and flash code 3: F = 65536, so infoAddress = 65536 - 508 = 65028 and
    // entryBase = 0x10000000, with the entrance ignored.
    r.infoAddress = rule.fromFlashEnd ? flash - rule.addressValue : rule.addressValue;
    r.entryBase = (rule.addEntrance ? entrance : 0u) + rule.baseValue;
    return r;
}

}  // namespace

InfoRecord ComputeInfoRecordFor(const std::string& model, const std::string& family, uint8_t flashSizeCode,
                                uint32_t entrance, InfoRecord previous) {
    // The modulo keeps the shift count below 32, so the unsigned shift stays defined; code 3 gives
    // 8192 << 3 = 65536.
    const uint32_t flash = 8192u << (flashSizeCode % 32u);
    InfoRecord r = previous;
    if (const ChipProfile* p = FindProfile(model); p && p->infoRule) r = apply(*p->infoRule, flash, entrance);
    // Family rules in table order: each one that applies overrides what came before.
    for (const FamilyRule& f : kFamilyRules) {
        if (family == f.family && f.infoRule) r = apply(*f.infoRule, flash, entrance);
    }
    return r;
}

bool InfoRecordPlaced(const std::string& model, const std::string& family) {
    if (const ChipProfile* p = FindProfile(model); p && p->infoRule) return true;
    for (const FamilyRule& f : kFamilyRules) {
        if (family == f.family && f.infoRule) return true;
    }
    return false;
}

EepromRules EepromRulesFor(const std::string& model, const std::string& family) {
    EepromRules out;
    if (const ChipProfile* p = FindProfile(model); p && p->eepromRule) out.rules[out.count++] = p->eepromRule;
    // FindFamilyRule takes only the first matching family row, unlike the info-record loop; with
    // one slot from the model and one from the family, count never exceeds two.
    if (const FamilyRule* f = FindFamilyRule(family); f && f->eepromRule) out.rules[out.count++] = f->eepromRule;
    return out;
}

uint32_t BaudOfText(const std::string& baudText) {
    uint32_t v = 0;
    for (char c : baudText) {
        // Parsing stops at the first non-digit, so "115200 bps" gives 115200, and an empty or
        // non-numeric text gives 0.
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        v = v * 10u + static_cast<uint32_t>(c - '0');
    }
    return v;
}

}  // namespace kv::boot
