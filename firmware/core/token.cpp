/*
 * Turns a text into a fixed array of tokens and computes arithmetic over that array. tokenize must
 * run first; evaluate, parseOperand and parseFunction then walk the array by index, returning the
 * index after what they consumed, or -1 once the error is recorded. Brackets and function
 * arguments are handled by recursion into evaluate. A derived class gives names their values by
 * overriding identifierValue. Both halves share the error fields, and evaluate clears the code at
 * its start, so a tokenizer error has to be looked at before evaluating.
 */
#include "firmware/core/token.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

TOKEN::TOKEN(std::string_view operators) {
    for (unsigned c = '0'; c <= '9'; ++c)
        classes_[c] = Word;
    for (unsigned c = 'A'; c <= 'Z'; ++c)
        classes_[c] = Word;
    for (unsigned c = 'a'; c <= 'z'; ++c)
        classes_[c] = Word;
    classes_['_'] = Word;
    classes_['.'] = Word;
    // A word character in the set stays a word character, because a class already given is not
    // replaced. The quote, blank and line feed are assigned afterwards and override the set.
    for (char c : operators)
        if (classes_[static_cast<unsigned char>(c)] == Skip)
            classes_[static_cast<unsigned char>(c)] = Operator;
    classes_['"'] = Operator;
    classes_[' '] = Separator;
    classes_['\n'] = Separator;
}

std::string token1Operators() {
    std::string ops(TokenDefaultOperators);
    for (char& c : ops) {
        if (c == '!') c = ';';
        if (c == '@') c = ':';
    }
    return ops;
}

// With this set "a;b" gives three tokens. '!' and '@' become skipped characters, so the
// exclusive-or operator of the evaluator cannot be written here.
TOKEN1::TOKEN1() : TOKEN(token1Operators()) {}

// Returns -1 so that the evaluator can record an error and leave in one statement.
int TOKEN::fail(int code, int index, int detail) {
    error = code;
    errorToken = index;
    errorDetail = detail;
    return -1;
}

bool TOKEN::addToken(std::string_view text, int kind, int offset) {
    if (count >= TokenMaxCount) {
        fail(TokenTooMany, count);
        return false;
    }
    // A text of exactly the limit still fits, since the record has one more character for the
    // closing zero.
    if (text.size() > static_cast<size_t>(TokenMaxText)) {
        fail(TokenTooLong, count);
        return false;
    }
    TokenRecord& t = tokens[count++];
    std::memcpy(t.text, text.data(), text.size());
    t.text[text.size()] = 0;
    t.kind = kind;
    t.offset = offset;
    return true;
}

// Adds the operator at text[i]; a quoted string (in quote mode) moves `i` to
// its closing quote. False when tokenizing ends here: an error, or a "//"
// comment (the rest of the text is ignored).
bool TOKEN::takeOperator(std::string_view text, size_t& i) {
    const char c = text[i];
    if (c == '"' && quoteMode) return takeQuoted(text, i);
    // The first slash is already stored as a token, so the second takes it back and ends the scan
    // with error still 0. The offsets must be adjacent: "a / / b" keeps both slashes.
    if (c == '/' && count > 0 && tokens[count - 1].kind == TokenOperator &&
        tokens[count - 1].text[0] == '/' && tokens[count - 1].offset == static_cast<int>(i) - 1) {
        --count;
        return false;
    }
    return addToken(std::string_view(&c, 1), TokenOperator, static_cast<int>(i));
}

bool TOKEN::takeQuoted(std::string_view text, size_t& i) {
    const size_t close = text.find('"', i + 1);
    const size_t end = close == std::string_view::npos ? text.size() : close;
    const std::string_view body = text.substr(i + 1, end - i - 1);
    if (body.size() > static_cast<size_t>(TokenMaxText)) {
        fail(TokenTooLong, count);
        return false;
    }
    // The token's offset is that of the opening quote. Without a closing quote the rest of the
    // text is stored first and then reported, so count - 1 is the index of this string.
    if (!addToken(body, TokenString, static_cast<int>(i))) return false;
    if (close == std::string_view::npos) {
        fail(TokenMissingQuote, count - 1, '"');
        return false;
    }
    i = close;
    return true;
}

int TOKEN::tokenize(std::string_view text) {
    count = 0;
    error = 0;
    errorDetail = 0;
    errorToken = 0;
    std::string word;
    int wordStart = -1;
    // Closes the word being collected, if there is one. Skipped characters do not come here, so a
    // word can be shorter than the stretch of text it was read from.
    auto endWord = [&]() {
        if (wordStart < 0) return true;
        const bool ok = addToken(word, TokenWord, wordStart);
        word.clear();
        wordStart = -1;
        return ok;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (classes_[static_cast<unsigned char>(c)]) {
        case Word:
            if (wordStart < 0) wordStart = static_cast<int>(i);
            // Checked here so that a very long word costs no more than the limit.
            if (word.size() >= static_cast<size_t>(TokenMaxText)) {
                fail(TokenTooLong, count);
                return error;
            }
            word += c;
            break;
        case Separator:
            if (!endWord()) return error;
            break;
        case Operator:
            // The pending word is stored before the operator to keep the tokens in text order.
            // When takeOperator stops at a comment, error is 0 and the call counts as a success.
            if (!endWord() || !takeOperator(text, i)) return error;
            break;
        case Skip:
            break;
        }
    }
    endWord();
    return error;
}

int64_t tokenToInteger(double value) {
    // A cast of NaN or of a value outside the target range is undefined in C++. The bound is 2^63,
    // which a double holds exactly, unlike the largest int64_t.
    if (std::isnan(value)) return 0;
    if (value >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (value <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

int TOKEN::identifierValue(int index, double& /*result*/) {
    return fail(EvalUnknownName, index);
}

bool TOKEN::endsExpression(int index, int closing) const {
    const char c = tokens[index].text[0];
    switch (closing) {
    case EvalTopLevel:
        return false;
    case EvalArgument:
        return c == ',' || c == ')';
    case EvalComparison:
        return c == '=' || c == '<' || c == '>';
    case EvalCondition:
        // A single '&' or '|' stays a bitwise operator; the doubled character ends the condition,
        // and the index returned is that of its first half.
        return c == ')' || ((c == '&' || c == '|') && isOperator(index + 1, c));
    default:
        return c == closing;
    }
}

namespace {

// acc op= v; false for a character that is no operator.
bool applyOperator(char op, double& acc, double v) {
    switch (op) {
    case '+':
        acc += v;
        return true;
    case '-':
        acc -= v;
        return true;
    case '*':
        acc *= v;
        return true;
    case '/':
        acc /= v;
        return true;
    case '&':
        // The bit operators cut fractions off first: 6.9 & 3 is 6 & 3 = 2.
        acc = static_cast<double>(tokenToInteger(acc) & tokenToInteger(v));
        return true;
    case '|':
        acc = static_cast<double>(tokenToInteger(acc) | tokenToInteger(v));
        return true;
    case '@':
        acc = static_cast<double>(tokenToInteger(acc) ^ tokenToInteger(v));
        return true;
    case '^':
        acc = std::pow(acc, v);
        return true;
    default:
        return false;
    }
}

} // namespace

int TOKEN::evaluate(int first, int closing, double& result) {
    error = 0;
    // Starting from 0 and '+' makes the first operand an ordinary step, and a leading sign only
    // replaces that operator. "2 + 3 * 4" gives (2 + 3) * 4 = 20, and "-2 ^ 2" gives (0 - 2) ^ 2 =
    // 4.
    double acc = 0;
    char op = '+';
    int i = first;
    if (i < count && tokens[i].kind == TokenOperator &&
        (tokens[i].text[0] == '+' || tokens[i].text[0] == '-')) {
        op = tokens[i].text[0];
        ++i;
    }
    for (;;) {
        if (i >= count) return fail(EvalEndsEarly, i);
        double v = 0;
        if (isOperator(i, '(')) {
            i = evaluate(i + 1, ')', v);
        } else if (tokens[i].kind == TokenOperator) {
            // A sign is accepted only at the start of an expression, so "2 * -3" fails here while
            // "2 * (-3)" works.
            return fail(EvalOperandExpected, i);
        } else {
            i = parseOperand(i, v);
        }
        if (i < 0) return -1;
        if (!applyOperator(op, acc, v)) return fail(EvalUnknownOperator, i - 1, op);
        if (i >= count) {
            if (closing > 0) return fail(EvalCloseMissing, i, closing);
            result = acc;
            return i;
        }
        if (tokens[i].kind != TokenOperator) return fail(EvalOperatorExpected, i);
        if (endsExpression(i, closing)) {
            result = acc;
            // A positive closing character is consumed; the negative modes leave theirs for the
            // caller to inspect.
            return closing > 0 ? i + 1 : i;
        }
        op = tokens[i].text[0];
        ++i;
    }
}

namespace {
struct TokenFunction {
    const char* name;
    int args;
};
constexpr TokenFunction TokenFunctions[] = {
    {"max", 2}, {"min", 2}, {"abs", 1}, {"sin", 1}, {"cos", 1},  {"sqrt", 1},
    {"rgb", 3}, {"int", 1}, {"ln", 1},  {"exp", 1}, {"atan", 2},
};
} // namespace

int TOKEN::parseFunction(int index, std::string_view name, double& result) {
    int args = 0;
    // parseOperand calls this only for a name found in the table, so `args` is 1 to 3 afterwards.
    for (const auto& f : TokenFunctions)
        if (name == f.name) args = f.args;
    int i = index + 1;
    if (!isOperator(i, '(')) return fail(EvalCloseMissing, i, '(');
    ++i;
    double a[3] = {};
    for (int k = 0; k < args; ++k) {
        // The argument mode stops before ',' or ')', and the check below decides which of them is
        // due. "max(1)" stops at ')' where ',' is wanted and fails.
        i = evaluate(i, EvalArgument, a[k]);
        if (i < 0) return -1;
        const char want = k + 1 < args ? ',' : ')';
        if (!isOperator(i, want)) return fail(EvalCloseMissing, i, want);
        ++i;
    }
    if (name == "max")
        result = std::max(a[0], a[1]);
    else if (name == "min")
        result = std::min(a[0], a[1]);
    else if (name == "abs")
        result = std::fabs(a[0]);
    else if (name == "sin")
        result = std::sin(a[0]);
    else if (name == "cos")
        result = std::cos(a[0]);
    else if (name == "sqrt")
        result = std::sqrt(a[0]);
    else if (name == "rgb")
        result = static_cast<double>((tokenToInteger(a[0]) & 255) + (tokenToInteger(a[1]) & 255) * 256 +
                                     (tokenToInteger(a[2]) & 255) * 65536);
    else if (name == "int")
        result = std::round(a[0]);
    else if (name == "ln")
        result = std::log(a[0]);
    else if (name == "exp")
        result = std::exp(a[0]);
    else
        result = std::atan2(a[0], a[1]);
    return i;
}

int TOKEN::parseOperand(int index, double& result) {
    if (index < 0 || index >= count) return fail(EvalEndsEarly, index);
    const std::string_view t = tokens[index].text;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        uint32_t v = 0;
        // Eight digits fill the uint32_t, so 0xFFFFFFFF gives 4294967295 and not -1.
        const std::string_view digits = t.substr(2, 8);
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 16);
        if (ec == std::errc() && end == digits.data() + digits.size() && t.size() <= 10) {
            result = v;
            return index + 1;
        }
    }
    if (t[0] >= '0' && t[0] <= '9') {
        // As a C conversion reads a number: the longest prefix that is one.
        double v = 0;
        std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
        result = v;
        return index + 1;
    }
    // A quoted string is not taken for a function, so "max" in quotes goes on to identifierValue.
    if (tokens[index].kind == TokenWord)
        for (const auto& f : TokenFunctions)
            if (t == f.name) return parseFunction(index, t, result);
    if (identifierValue(index, result) < 0) return -1;
    return index + 1;
}
