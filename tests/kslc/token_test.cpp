// The tokenizer and the expression evaluator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/core/token.h"

namespace {

// The tests feed short texts to TOKEN, first through tokenize and then, on the same object,
// through evaluate, which works on the token list that tokenize left. The tokenizer tests compare
// texts, kinds, counts and error codes; the evaluator tests compare the value, the index where
// evaluation stopped and the place of an error. TokenExpect holds one expected token, and its
// comparison and printing functions let whole lists be checked at once. The last test derives from
// TOKEN to give a name a value.
struct TokenExpect {
    std::string text;
    int kind;
};

std::vector<TokenExpect> tokenList(const TOKEN& t) {
    std::vector<TokenExpect> out;
    for (int i = 0; i < t.count; ++i)
        out.push_back({t.tokens[i].text, t.tokens[i].kind});
    return out;
}

bool operator==(const TokenExpect& a, const TokenExpect& b) {
    return a.text == b.text && a.kind == b.kind;
}
// Found by GoogleTest through the argument's type; a failed comparison then shows text and kind
// instead of raw bytes.
void PrintTo(const TokenExpect& t, std::ostream* os) {
    *os << "'" << t.text << "'/" << t.kind;
}

} // namespace

TEST(Token, SplitsWordsOperatorsAndStrings) {
    struct Case {
        const char* text;
        bool preprocessorSet;
        std::vector<TokenExpect> tokens;
    };
    // Kind 0 is a word or number, 1 an operator, 2 a quoted string without its quotes. TOKEN drops
    // ';' and joins what stands around it, so "x;y" is the one word xy; TOKEN1 makes ';' and ':'
    // operators.
    const Case cases[] = {
        {"a=b+1 // note", false, {{"a", 0}, {"=", 1}, {"b", 0}, {"+", 1}, {"1", 0}}},
        {"x;y", false, {{"xy", 0}}},
        {"x;y", true, {{"x", 0}, {";", 1}, {"y", 0}}},
        {"\"a b\",", false, {{"a b", 2}, {",", 1}}},
        // '/' then blank then '/' is no comment; a tab is skipped, not a separator
        {"p / /q\tr", false, {{"p", 0}, {"/", 1}, {"/", 1}, {"qr", 0}}},
        {"//all", false, {}},
        {"v.x_1\n[2]@3", false, {{"v.x_1", 0}, {"[", 1}, {"2", 0}, {"]", 1}, {"@", 1}, {"3", 0}}},
        {"lbl: x!", true, {{"lbl", 0}, {":", 1}, {"x", 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TOKEN plain;
        TOKEN1 pre;
        // A reference and not a copy, so a TOKEN1 keeps its own behaviour.
        TOKEN& t = c.preprocessorSet ? static_cast<TOKEN&>(pre) : plain;
        EXPECT_EQ(t.tokenize(c.text), 0);
        EXPECT_EQ(tokenList(t), c.tokens);
    }
    // Without quote mode a double quote is an operator of its own.
    TOKEN t;
    t.quoteMode = false;
    EXPECT_EQ(t.tokenize("\"a\""), 0);
    EXPECT_EQ(tokenList(t), (std::vector<TokenExpect>{{"\"", 1}, {"a", 0}, {"\"", 1}}));
    // Offsets point at where each token begins.
    EXPECT_EQ(t.tokenize("  ab + \"cd\""), 0);
    // Offsets count from the start of the text, leading blanks included: ab begins at 2 and + at
    // 5.
    EXPECT_EQ(t.tokens[0].offset, 2);
    EXPECT_EQ(t.tokens[1].offset, 5);
}

TEST(Token, TokenizerErrors) {
    std::string many;
    for (int i = 0; i < 401; ++i)
        many += "+";
    std::string tokens400;
    for (int i = 0; i < 200; ++i)
        tokens400 += "a,";
    struct Case {
        std::string text;
        int error;
        int count;
    };
    // Error 1 is more than 400 tokens, 2 a token longer than 100 characters, 3 a missing closing
    // quote. An overlong token is not counted, but the unclosed "bc" is. In the last case the
    // length is exceeded before the end of the text is reached, so it gives 2 and not 3.
    const Case cases[] = {
        {"a \"bc", 3, 2},
        {many, 1, 400},
        {tokens400, 0, 400},
        {std::string(100, 'w'), 0, 1},
        {std::string(101, 'w'), 2, 0},
        {"x \"" + std::string(100, 's') + "\"", 0, 2},
        {"x \"" + std::string(150, 's') + "\"", 2, 1},
        {"x \"" + std::string(150, 's'), 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        TOKEN t;
        EXPECT_EQ(t.tokenize(c.text), c.error);
        EXPECT_EQ(t.error, c.error);
        EXPECT_EQ(t.count, c.count);
    }
}

TEST(Token, EvaluatesLeftToRight) {
    struct Case {
        const char* text;
        double value;
    };
    // Operators have no precedence: 2+3*4 is (2+3)*4 = 20, and -2^2 is (-2)^2 = 4. '@' is
    // exclusive or. int rounds halves away from zero, and rgb keeps the low byte of a part, so 259
    // counts as 3.
    const Case cases[] = {
        {"2+3*4", 20},
        {"(2+3)*4", 20},
        {"-2^2", 4},
        {"+7", 7},
        {"0x10 + 0xFFFFFFFF", 4294967311.0},
        {"6&3", 2},
        {"6|3", 7},
        {"6@3", 5},
        {"1.5e1 / 3", 5},
        {"max(1,(2+1)) + min(4,5)", 7},
        {"abs(0-3)", 3},
        {"sqrt(16)", 4},
        {"rgb(1,2,259)", 1 + 2 * 256 + 3 * 65536},
        {"int(2.5)", 3},
        {"int(0-2.5)", -3},
        {"ln(exp(2))", 2},
        {"atan(1,1)*4", 3.14159265358979},
        {"sin(0)+cos(0)", 1},
        // Integer steps saturate, and NaN becomes 0.
        {"1e300 & 3", 3},
        {"sqrt(0-1) | 5", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TOKEN t;
        ASSERT_EQ(t.tokenize(c.text), 0);
        double v = -1;
        // The result is the index where evaluation stopped; at top level that must be the end of
        // the list.
        EXPECT_EQ(t.evaluate(0, EvalTopLevel, v), t.count);
        EXPECT_EQ(t.error, 0);
        EXPECT_NEAR(v, c.value, 1e-9);
    }
    // Closing modes leave the index at the closing token, or past a given
    // closing character.
    TOKEN t;
    double v = 0;
    t.tokenize("1+2, 3");
    EXPECT_EQ(t.evaluate(0, EvalArgument, v), 3);
    EXPECT_EQ(v, 3);
    // '>' and '=' are separate tokens, so index 3 is the '>'.
    t.tokenize("4*2 >= 1");
    EXPECT_EQ(t.evaluate(0, EvalComparison, v), 3);
    EXPECT_EQ(v, 8);
    // A doubled & ends a condition at its first &, index 1, while the single & below is the
    // bitwise operator: 5 & 6 = 4.
    t.tokenize("5 && 6");
    EXPECT_EQ(t.evaluate(0, EvalCondition, v), 1);
    t.tokenize("5 & 6 )");
    EXPECT_EQ(t.evaluate(0, EvalCondition, v), 3);
    EXPECT_EQ(v, 4);
    // A given closing character is consumed: ']' is token 1 and the result is 2.
    t.tokenize("5 ] x");
    EXPECT_EQ(t.evaluate(0, ']', v), 2);
}

TEST(Token, EvaluatorErrors) {
    struct Case {
        const char* text;
        int error;
        int detail;
        int token;
    };
    // The token index may equal the count when something is missing at the end: "2+" has two
    // tokens and fails at 2. For error 103 the detail is the character that was expected, such as
    // ',' in "max(1)".
    const Case cases[] = {
        {"2*+3", 100, 0, 2},     {"2+", 101, 0, 2},  {"(2+3", 103, ')', 4}, {"max 1", 103, '(', 1},
        {"max(1)", 103, ',', 3}, {"2 3", 104, 0, 1}, {"2=3", 105, '=', 2},  {"abc+1", 106, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TOKEN t;
        ASSERT_EQ(t.tokenize(c.text), 0);
        double v = 0;
        EXPECT_EQ(t.evaluate(0, EvalTopLevel, v), -1);
        EXPECT_EQ(t.error, c.error);
        EXPECT_EQ(t.errorDetail, c.detail);
        EXPECT_EQ(t.errorToken, c.token);
    }
}

namespace {
// A caller that knows names.
class TokenWithNames : public TOKEN {
  public:
    // Returns 0 once `result` is set. Other names go to the base class, which makes evaluate fail
    // with 106.
    int identifierValue(int index, double& result) override {
        if (std::string(tokens[index].text) != "k") return TOKEN::identifierValue(index, result);
        result = 10;
        return 0;
    }
};
} // namespace

TEST(Token, IdentifierValueIsVirtual) {
    TokenWithNames t;
    t.tokenize("k*2+1");
    double v = 0;
    // evaluate itself is inherited, so 10*2+1 = 21 comes out only if it calls the override.
    EXPECT_EQ(t.evaluate(0, EvalTopLevel, v), 5);
    EXPECT_EQ(v, 21);
    t.tokenize("k+j");
    EXPECT_EQ(t.evaluate(0, EvalTopLevel, v), -1);
    EXPECT_EQ(t.error, 106);
}
