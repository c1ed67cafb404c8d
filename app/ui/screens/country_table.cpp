// The built-in country table: the request form's suggestions and the home
// screen's name for a code the catalogue lacks.
#include "ui/screens/location_picker.h"

namespace {

struct Row {
    const char* code;
    const char* ru;
    const char* en;
};

constexpr Row kCountries[] = {
    {"de", "Германия", "Germany"},        {"nl", "Нидерланды", "Netherlands"},
    {"fi", "Финляндия", "Finland"},       {"se", "Швеция", "Sweden"},
    {"no", "Норвегия", "Norway"},         {"dk", "Дания", "Denmark"},
    {"fr", "Франция", "France"},          {"gb", "Великобритания", "United Kingdom"},
    {"ie", "Ирландия", "Ireland"},        {"es", "Испания", "Spain"},
    {"pt", "Португалия", "Portugal"},     {"it", "Италия", "Italy"},
    {"ch", "Швейцария", "Switzerland"},   {"at", "Австрия", "Austria"},
    {"be", "Бельгия", "Belgium"},         {"lu", "Люксембург", "Luxembourg"},
    {"pl", "Польша", "Poland"},           {"cz", "Чехия", "Czechia"},
    {"sk", "Словакия", "Slovakia"},       {"hu", "Венгрия", "Hungary"},
    {"ro", "Румыния", "Romania"},         {"bg", "Болгария", "Bulgaria"},
    {"gr", "Греция", "Greece"},           {"ee", "Эстония", "Estonia"},
    {"lv", "Латвия", "Latvia"},           {"lt", "Литва", "Lithuania"},
    {"md", "Молдова", "Moldova"},         {"rs", "Сербия", "Serbia"},
    {"hr", "Хорватия", "Croatia"},        {"si", "Словения", "Slovenia"},
    {"cy", "Кипр", "Cyprus"},             {"is", "Исландия", "Iceland"},
    {"mt", "Мальта", "Malta"},            {"ua", "Украина", "Ukraine"},
    {"by", "Беларусь", "Belarus"},        {"ru", "Россия", "Russia"},
    {"ge", "Грузия", "Georgia"},          {"am", "Армения", "Armenia"},
    {"az", "Азербайджан", "Azerbaijan"},  {"tr", "Турция", "Türkiye"},
    {"kz", "Казахстан", "Kazakhstan"},    {"kg", "Киргизия", "Kyrgyzstan"},
    {"uz", "Узбекистан", "Uzbekistan"},   {"ae", "ОАЭ", "UAE"},
    {"il", "Израиль", "Israel"},          {"in", "Индия", "India"},
    {"sg", "Сингапур", "Singapore"},      {"jp", "Япония", "Japan"},
    {"kr", "Южная Корея", "South Korea"}, {"hk", "Гонконг", "Hong Kong"},
    {"tw", "Тайвань", "Taiwan"},          {"th", "Таиланд", "Thailand"},
    {"vn", "Вьетнам", "Vietnam"},         {"my", "Малайзия", "Malaysia"},
    {"id", "Индонезия", "Indonesia"},     {"ph", "Филиппины", "Philippines"},
    {"sa", "Саудовская Аравия", "Saudi Arabia"}, {"qa", "Катар", "Qatar"},
    {"us", "США", "United States"},       {"ca", "Канада", "Canada"},
    {"mx", "Мексика", "Mexico"},          {"br", "Бразилия", "Brazil"},
    {"ar", "Аргентина", "Argentina"},     {"cl", "Чили", "Chile"},
    {"co", "Колумбия", "Colombia"},       {"au", "Австралия", "Australia"},
    {"nz", "Новая Зеландия", "New Zealand"}, {"za", "ЮАР", "South Africa"},
};

}  // namespace

const QList<CountryOption>& countryOptions()
{
    static const QList<CountryOption> options = [] {
        QList<CountryOption> out;
        for (const Row& row : kCountries)
            out.append({QString::fromLatin1(row.code), QString::fromUtf8(row.en), QString::fromUtf8(row.ru)});
        return out;
    }();
    return options;
}

std::optional<QString> countryTableName(const QString& code, bool english)
{
    const QString key = code.toLower();
    for (const CountryOption& option : countryOptions()) {
        if (option.code == key)
            return english ? option.nameEn : option.nameRu;
    }
    return std::nullopt;
}

std::optional<QString> countryCodeOfName(const QString& text)
{
    const QString typed = text.trimmed().toLower();
    if (typed.isEmpty())
        return std::nullopt;
    for (const CountryOption& option : countryOptions()) {
        if (option.nameRu.toLower() == typed || option.nameEn.toLower() == typed)
            return option.code;
    }
    return std::nullopt;
}

QStringList countrySuggestions(const QString& text)
{
    const QString typed = text.trimmed().toLower();
    QStringList codes;
    if (typed.isEmpty())
        return codes;
    for (const CountryOption& option : countryOptions()) {
        if (option.nameRu.toLower().startsWith(typed) || option.nameEn.toLower().startsWith(typed))
            codes << option.code;
    }
    return codes;
}
