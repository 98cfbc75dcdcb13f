/*
 * Translates two-letter language codes into English names by searching a small fixed table.
 */
#include <cstring>
#include <string>

namespace opaldisc {

// The comparison is exact, so "EN" finds nothing. The result is never null and points to a string
// literal, which the caller must not free and may keep.
const char* LanguageName(const std::string& Code) {
    static const struct {
        const char* Code;
        const char* Name;
    } Names[] = {
        {"ar", "Arabic"},   {"bg", "Bulgarian"},  {"ca", "Catalan"},    {"cs", "Czech"},
        {"da", "Danish"},   {"de", "German"},     {"el", "Greek"},      {"en", "English"},
        {"es", "Spanish"},  {"et", "Estonian"},   {"fa", "Persian"},    {"fi", "Finnish"},
        {"fr", "French"},   {"ga", "Irish"},      {"he", "Hebrew"},     {"hi", "Hindi"},
        {"hr", "Croatian"}, {"hu", "Hungarian"},  {"id", "Indonesian"}, {"is", "Icelandic"},
        {"it", "Italian"},  {"ja", "Japanese"},   {"ko", "Korean"},     {"lt", "Lithuanian"},
        {"lv", "Latvian"},  {"ms", "Malay"},      {"nl", "Dutch"},      {"no", "Norwegian"},
        {"pl", "Polish"},   {"pt", "Portuguese"}, {"ro", "Romanian"},   {"ru", "Russian"},
        {"sk", "Slovak"},   {"sl", "Slovenian"},  {"sr", "Serbian"},    {"sv", "Swedish"},
        {"th", "Thai"},     {"tr", "Turkish"},    {"uk", "Ukrainian"},  {"vi", "Vietnamese"},
        {"zh", "Chinese"},
    };
    // The search checks entries one by one and does not depend on their order, so a new language
    // can go anywhere.
    for (const auto& N : Names)
        if (Code == N.Code) return N.Name;
    return "";
}

}  // namespace opaldisc
