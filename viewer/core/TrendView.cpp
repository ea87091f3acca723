/*
 * Saves and loads the viewer's trend view settings in the [Trend] section of an INI file, and
 * finds where the last view is kept. Column and kept-signal lists are stored as comma-joined
 * names. LoadTrendView reads everything into a temporary and checks names, ranges and moments
 * first. Only then is the temporary copied into view, so view changes only on success.
 */
#include "TrendView.h"

#include "IniFile.h"
#include "TimeRange.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace orvex {

namespace {

constexpr const char* kSection = "Trend";
constexpr int kRangeChoices = 8;
constexpr int kScaleChoices = 3;

bool IsName(const std::string& name)
{
    // A name is non-empty and made only of ASCII letters, digits and underscores. With no commas
    // or dots allowed, saved lists split back exactly and a "Table.Column" entry splits at a
    // single place.
    return !name.empty() && name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") ==
                                std::string::npos;
}

} // namespace

bool SaveTrendView(const std::string& path, const TrendView& view, std::string& error)
{
    std::error_code ec;
    // A failure to create the folder is held in ec and not reported here; the returned result
    // comes from EndUpdate.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    const auto joined = [](const std::vector<std::string>& names) {
        std::string text;
        for (const auto& name : names)
            text += (text.empty() ? "" : ",") + name;
        return text;
    };
    IniFile file(path);
    // The writes sit between BeginUpdate and EndUpdate, and only EndUpdate's result decides
    // success.
    file.BeginUpdate();
    file.WriteString(kSection, "Table", view.Table);
    file.WriteString(kSection, "Columns", joined(view.Columns));
    file.WriteInteger(kSection, "Range", view.Range);
    file.WriteString(kSection, "From", view.From);
    file.WriteString(kSection, "To", view.To);
    file.WriteInteger(kSection, "Scale", view.Scale);
    file.WriteString(kSection, "Kept", joined(view.Kept));
    if (!file.EndUpdate()) {
        error = file.LastError();
        return false;
    }
    return true;
}

bool LoadTrendView(const std::string& path, TrendView& view, std::string& error)
{
    if (!std::filesystem::exists(path)) {
        error = "Нет файла " + path;
        return false;
    }
    const IniFile file(path);
    if (!file.SectionExists(kSection)) {
        error = path + ": нет раздела [Trend]";
        return false;
    }
    TrendView read;
    read.Table = file.ReadString(kSection, "Table", "");
    std::stringstream columns(file.ReadString(kSection, "Columns", ""));
    // An empty value yields no names. An empty piece between two commas yields an empty name,
    // which IsName rejects below.
    for (std::string name; std::getline(columns, name, ',');)
        read.Columns.push_back(name);
    read.Range = file.ReadInteger(kSection, "Range", 0);
    read.From = file.ReadString(kSection, "From", "");
    read.To = file.ReadString(kSection, "To", "");
    read.Scale = file.ReadInteger(kSection, "Scale", 0);
    std::stringstream kept(file.ReadString(kSection, "Kept", ""));
    for (std::string name; std::getline(kept, name, ',');)
        read.Kept.push_back(name);
    TDateTime moment = 0;
    // Range must lie in 0..kRangeChoices-1 and Scale in 0..kScaleChoices-1. From and To may be
    // empty or must parse as moments; the parsed value itself is discarded.
    bool valid = IsName(read.Table) && read.Range >= 0 && read.Range < kRangeChoices && read.Scale >= 0 &&
                 read.Scale < kScaleChoices && (read.From.empty() || ParseMomentText(read.From, moment)) &&
                 (read.To.empty() || ParseMomentText(read.To, moment));
    for (const auto& column : read.Columns)
        valid = valid && IsName(column);
    for (const auto& signal : read.Kept) {
        const size_t dot = signal.find('.');
        // Each entry splits at its first dot, so "a.b.c" fails because "b.c" still holds a dot.
        valid = valid && dot != std::string::npos && IsName(signal.substr(0, dot)) && IsName(signal.substr(dot + 1));
    }
    if (!valid) {
        error = path + ": не вид тренда";
        return false;
    }
    view = read;
    return true;
}

std::string LastTrendViewPath()
{
    std::string folder;
    // Only absolute paths are accepted: XDG_CONFIG_HOME first, then HOME with "/.config" added.
    // With neither, an empty path is returned.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/')
        folder = config;
    else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        folder = std::string(home) + "/.config";
    return folder.empty() ? std::string() : folder + "/orvex/ORVEXVIEW-view.ini";
}

} // namespace orvex
