#pragma once
// TOKEN splits a line of text into words, operators and quoted strings, and
// evaluates arithmetic expressions over its tokens. The init-source scan and
// the compiler's preprocessor (through TOKEN1) use the tokenizer; the
// evaluator is there for callers that want values out of expressions.
//
// Character classes: word characters are digits, letters, '_' and '.';
// operator characters are the operator set and the double quote; blank and
// line feed separate words; every other character is skipped (it neither
// ends a word nor becomes a token, so "x;y" is the one word "xy" unless ';'
// is in the operator set). Each object takes its operator set at
// construction, so different users of one process do not disturb each other.
//
// Headless; one object per thread.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The built-in operator set.
constexpr std::string_view TokenDefaultOperators = "$!=*+-[]^&|#/\\%,()<>@~{}";

enum TokenKind : int { TokenWord = 0, TokenOperator = 1, TokenString = 2 };

// Codes of TOKEN::error.
enum : int {
    TokenTooMany = 1,          // more than TokenMaxCount tokens
    TokenTooLong = 2,          // a word or a quoted string over TokenMaxText characters
    TokenMissingQuote = 3,     // no closing double quote
    EvalOperandExpected = 100, // an operator where an operand is due
    EvalEndsEarly = 101,       // the tokens end where an operand is due
    EvalCloseMissing = 103,    // closing character missing (detail: the character)
    EvalOperatorExpected = 104,
    EvalUnknownOperator = 105,
    EvalUnknownName = 106,
};

constexpr int TokenMaxCount = 400;
constexpr int TokenMaxText = 100;

struct TokenRecord {
    char text[TokenMaxText + 1] = {};
    int kind = TokenWord;
    int offset = 0; // where the token begins in the text
};

// Closing modes of TOKEN::evaluate; any other positive value is a closing
// character that must end the expression and is consumed.
enum : int {
    EvalTopLevel = 0,    // runs to the end of the tokens
    EvalArgument = -1,   // ends before ',' or ')'
    EvalComparison = -2, // ends before '=', '<' or '>'
    EvalCondition = -3,  // ends before ')', "&&" or "||"
};

class TOKEN {
  public:
    explicit TOKEN(std::string_view operators = TokenDefaultOperators);
    virtual ~TOKEN() = default;
    TOKEN(const TOKEN&) = default;
    TOKEN& operator=(const TOKEN&) = default;

    // 0, or TokenTooMany, TokenTooLong, TokenMissingQuote; the tokens found
    // so far stay in the object.
    int tokenize(std::string_view text);

    // Evaluates from token `first` (strictly left to right, no precedence).
    // The index of the token after the expression, or -1 with error set.
    int evaluate(int first, int closing, double& result);

    // The value of a name met by the evaluator; the default fails with
    // EvalUnknownName. 0 on success, -1 on failure.
    virtual int identifierValue(int index, double& result);
    // Reads one operand at `index`: the index after it, or -1.
    virtual int parseOperand(int index, double& result);

    bool isOperator(int index, char c) const {
        return index >= 0 && index < count && tokens[index].kind == TokenOperator &&
               tokens[index].text[0] == c;
    }
    bool isWordChar(unsigned char c) const { return classes_[c] == Word; }
    // Neither a word, an operator nor a separator character: skipped.
    bool isSkipped(unsigned char c) const { return classes_[c] == Skip; }

    bool quoteMode = true; // a double quote opens a string token
    int error = 0;
    int errorDetail = 0; // the expected character, or a token index
    int errorToken = 0;
    int count = 0;
    std::array<TokenRecord, TokenMaxCount> tokens{};

  protected:
    int fail(int code, int index, int detail = 0);

  private:
    enum CharClass : uint8_t { Skip, Word, Operator, Separator };
    bool addToken(std::string_view text, int kind, int offset);
    bool takeOperator(std::string_view text, size_t& i);
    bool takeQuoted(std::string_view text, size_t& i);
    int parseFunction(int index, std::string_view name, double& result);
    bool endsExpression(int index, int closing) const;
    std::array<CharClass, 256> classes_{};
};

// The preprocessor's tokenizer: ';' and ':' are operators in place of '!'
// and '@', quoted strings stay one token.
class TOKEN1 : public TOKEN {
  public:
    TOKEN1();
};

// The operator set of TOKEN1.
std::string token1Operators();

// Conversion of an evaluator value to an integer: saturated, NaN gives 0.
int64_t tokenToInteger(double value);
