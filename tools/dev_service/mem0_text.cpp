#include "mem0_text.h"

#include <set>
#include <vector>

#include "text/utf8.h"

namespace devsvc {

namespace {

// The character at i (advancing i); a malformed byte gives U+FFFD.
char32_t next(std::string_view s, std::size_t& i) {
    const pindra::text::Rune r = pindra::text::decodeRune(s, i);
    i += r.size;
    return r.value;
}

// Scripts written without spaces between words.
bool cjk(char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FFFF);
}

// Characters that separate words in a query (the index's tokenizer splits
// at them too): ASCII other than letters and digits, Latin-1 signs, general
// punctuation, CJK punctuation and full-width forms.
bool separator(char32_t c) {
    if (c < 0x80) return !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
    return (c >= 0x80 && c <= 0xBF) || c == 0xD7 || c == 0xF7 || (c >= 0x2000 && c <= 0x2BFF) ||
           (c >= 0x3000 && c <= 0x303F) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF0F) ||
           (c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFF65) ||
           c == 0xFFFD;
}

struct Piece {
    std::string_view text;
    bool isCjk;
};

// The text cut into CJK characters and the stretches between them.
std::vector<Piece> pieces(std::string_view s) {
    std::vector<Piece> out;
    std::size_t i = 0, start = 0;
    while (i < s.size()) {
        std::size_t at = i;
        if (cjk(next(s, i))) {
            if (at > start) out.push_back({s.substr(start, at - start), false});
            out.push_back({s.substr(at, i - at), true});
            start = i;
        }
    }
    if (start < s.size()) out.push_back({s.substr(start), false});
    return out;
}

// Calls f(bigrams, run) for each run of consecutive CJK pieces and f(text) for other text.
template <class Run, class Other>
void walk(const std::vector<Piece>& ps, Run run, Other other) {
    for (std::size_t i = 0; i < ps.size();) {
        if (!ps[i].isCjk) {
            other(ps[i++].text);
            continue;
        }
        std::size_t j = i;
        while (j < ps.size() && ps[j].isCjk) ++j;
        run(&ps[i], j - i);
        i = j;
    }
}

// A word as a full-text phrase: in double quotes, its own doubled.
std::string ftsPhrase(std::string_view word) {
    std::string q = "\"";
    for (char c : word) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

}  // namespace

std::string indexText(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    walk(
        pieces(text),
        [&](const Piece* run, std::size_t n) {
            out += ' ';
            for (std::size_t k = 0; k + 1 < n; ++k) {
                out.append(run[k].text).append(run[k + 1].text);
                out += ' ';
            }
            for (std::size_t k = 0; k < n; ++k) {
                out.append(run[k].text);
                out += ' ';
            }
        },
        [&](std::string_view other) { out.append(other); });
    return out;
}

std::size_t pieceLength(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text.size();
    std::string_view window = text.substr(0, maxBytes);
    for (char stop : {'\n', ' '}) {
        auto at = window.rfind(stop);
        if (at != std::string_view::npos && at >= maxBytes / 2) return at + 1;
    }
    std::size_t end = maxBytes;
    while (end > 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return end;
}

std::string matchExpression(std::string_view query) {
    std::vector<std::string> words;
    std::set<std::string> seen;
    auto add = [&](std::string w) {
        if (!w.empty() && seen.insert(w).second) words.push_back(std::move(w));
    };
    walk(
        pieces(query),
        [&](const Piece* run, std::size_t n) {
            if (n == 1) add(std::string(run[0].text));
            for (std::size_t k = 0; k + 1 < n; ++k) add(std::string(run[k].text) + std::string(run[k + 1].text));
        },
        [&](std::string_view other) {
            std::string word;
            for (std::size_t i = 0; i < other.size();) {
                std::size_t at = i;
                if (separator(next(other, i))) {
                    add(std::move(word));
                    word.clear();
                } else {
                    word.append(other.substr(at, i - at));
                }
            }
            add(std::move(word));
        });
    std::string expr;
    for (auto& w : words) expr += (expr.empty() ? "" : " OR ") + ftsPhrase(w);
    return expr;
}

}  // namespace devsvc
