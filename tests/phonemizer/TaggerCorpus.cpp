/*
 * Scores a word tagger and a text-to-phoneme converter against two built-in tables of English
 * sentences. One table names a word and the reading it needs: heteronymTags checks the tagger's
 * label for that word, while heteronymPhonemes runs the conversion and compares the sound with the
 * dictionary's. The other table carries a class letter on each word, which wordClasses strips
 * before tagging the plain text and comparing item by item. The scorers share nothing but these
 * constant tables, so they can run in any order, and in each Score right plus the number of misses
 * equals total.
 */
#include "TaggerCorpus.h"

#include "Text.h"

#include <unicode/unistr.h>

#include <map>

namespace TaggerCorpus {

// A row's word must be written in lower case and in the form the sentence uses, such as "lives"
// and not "live", because both scorers lower-case the text's words and then compare for equality.
// Matching stops at the first hit, so a sentence that holds the word twice is judged on the
// earlier one. The same spelling is also the dictionary key in heteronymPhonemes, so an inflected
// form needs an entry of its own there to score.
const std::vector<Heteronym>& heteronyms()
{
    using enum Reading;
    static const std::vector<Heteronym> cases = {
        {"I have read that book twice.", "read", past},
        {"Yesterday I read the whole report.", "read", past},
        {"She read the letter aloud last night.", "read", past},
        {"He has read every page of it.", "read", past},
        {"We read the news after dinner yesterday.", "read", past},
        {"I read a lot when I was young.", "read", past},
        {"Please read the instructions first.", "read", verb},
        {"I will read it tomorrow.", "read", verb},
        {"Children should read every day.", "read", verb},
        {"They like to read in the evening.", "read", verb},
        {"Can you read this sign?", "read", verb},
        {"Do you read French?", "read", verb},
        {"The record was broken last year.", "record", noun},
        {"She set a new world record.", "record", noun},
        {"Please record the meeting for me.", "record", verb},
        {"We will record the song tomorrow.", "record", verb},
        {"He keeps a record of every payment.", "record", noun},
        {"They record every call.", "record", verb},
        {"I bought an old record at the market.", "record", noun},
        {"The band wants to record a new album.", "record", verb},
        {"His records are kept in the office.", "records", noun},
        {"The machine records every sound.", "records", verb},
        {"The concert will be broadcast live.", "live", adjective},
        {"They saw a live band on Friday.", "live", adjective},
        {"We live in a small town.", "live", verb},
        {"Where do you live now?", "live", verb},
        {"The wire is live, so do not touch it.", "live", adjective},
        {"I want to live by the sea.", "live", verb},
        {"Many people live alone.", "live", verb},
        {"The show has a live audience.", "live", adjective},
        {"Cats have nine lives.", "lives", noun},
        {"She lives near the station.", "lives", verb},
        {"The war cost thousands of lives.", "lives", noun},
        {"He lives with his parents.", "lives", verb},
        {"The pipes were made of lead.", "lead", noun},
        {"The lead in the paint was dangerous.", "lead", noun},
        {"She will lead the team next year.", "lead", verb},
        {"These roads lead to the city.", "lead", verb},
        {"He took the lead in the second lap.", "lead", noun},
        {"Can you lead us to the exit?", "lead", verb},
        {"The old pencil had no lead left.", "lead", noun},
        {"Good managers lead by example.", "lead", verb},
        {"The wind was cold this morning.", "wind", noun},
        {"A strong wind blew all night.", "wind", noun},
        {"Remember to wind the clock.", "wind", verb},
        {"The roads wind through the hills.", "wind", verb},
        {"You have to wind the old watch every day.", "wind", verb},
        {"The wind is blowing from the north.", "wind", noun},
        {"A tear rolled down her cheek.", "tear", noun},
        {"Be careful not to tear the paper.", "tear", verb},
        {"He wiped a tear from his eye.", "tear", noun},
        {"Do not tear the page out.", "tear", verb},
        {"She was in tears after the film.", "tears", noun},
        {"He tears the wrapping off every gift.", "tears", verb},
        {"Tears of joy ran down his face.", "tears", noun},
        {"The dog tears up the newspaper every morning.", "tears", verb},
        {"Please close the door.", "close", verb},
        {"The shop is close to the station.", "close", adjective},
        {"We are close friends.", "close", adjective},
        {"They close the gates at nine.", "close", verb},
        {"The race was very close.", "close", adjective},
        {"Do not close the window yet.", "close", verb},
        {"At the close of the day we went home.", "close", noun},
        {"The bank will close early today.", "close", verb},
        {"She gave me a present for my birthday.", "present", noun},
        {"He will present the results tomorrow.", "present", verb},
        {"All the members were present.", "present", adjective},
        {"We must present our plan to the board.", "present", verb},
        {"Live in the present and forget the past.", "present", noun},
        {"They present the prize every year.", "present", verb},
        {"The children opened their presents.", "presents", noun},
        {"She presents the evening news.", "presents", verb},
        {"The museum has many strange objects.", "objects", noun},
        {"He objects to the new rules.", "objects", verb},
        {"I object to that remark.", "object", verb},
        {"What is that object on the table?", "object", noun},
        {"They will object to the plan.", "object", verb},
        {"The object of the game is to win.", "object", noun},
        {"Nobody will object if you leave early.", "object", verb},
        {"She picked up a small object from the floor.", "object", noun},
        {"Wait a minute, please.", "minute", noun},
        {"The cake is ready in a minute.", "minute", noun},
        {"The differences are minute.", "minute", adjective},
        {"He found minute traces of gold.", "minute", adjective},
        {"The meeting lasted only a minute.", "minute", noun},
        {"Every minute counts.", "minute", noun},
        {"I am content with the result.", "content", adjective},
        {"The content of the book is good.", "content", noun},
        {"She seemed content to wait.", "content", adjective},
        {"We need more content for the site.", "content", noun},
        {"They were content with a small house.", "content", adjective},
        {"The content is free to read.", "content", noun},
        {"The desert is hot and dry.", "desert", noun},
        {"Soldiers who desert are punished.", "desert", verb},
        {"They crossed the desert on camels.", "desert", noun},
        {"He would never desert his friends.", "desert", verb},
        {"Rain is rare in the desert.", "desert", noun},
        {"Do not desert me now.", "desert", verb},
        {"I use this pen every day.", "use", verb},
        {"What is the use of this tool?", "use", noun},
        {"We use a lot of water.", "use", verb},
        {"The room is not in use.", "use", noun},
        {"Can I use your phone?", "use", verb},
        {"It is no use crying.", "use", noun},
        {"They make good use of their time.", "use", noun},
        {"You can use the car tomorrow.", "use", verb},
        {"She uses a laptop at work.", "uses", verb},
        {"This tool has many uses.", "uses", noun},
        {"He uses the bike to get to school.", "uses", verb},
        {"The uses of this plant are many.", "uses", noun},
        {"She does her homework after school.", "does", verb},
        {"What does he want?", "does", verb},
        {"The does ran into the woods.", "does", noun},
        {"He does not like fish.", "does", verb},
        {"The farm sells fresh produce.", "produce", noun},
        {"The factory will produce more cars.", "produce", verb},
        {"They produce wine in this valley.", "produce", verb},
        {"We buy produce at the market.", "produce", noun},
        {"The project took three years.", "project", noun},
        {"They project a small profit.", "project", verb},
        {"Her new project is a book.", "project", noun},
        {"We project the film on the wall.", "project", verb},
        {"You need a permit to fish here.", "permit", noun},
        {"They do not permit smoking.", "permit", verb},
        {"The permit expires next month.", "permit", noun},
        {"Will your parents permit you to go?", "permit", verb},
        {"I refuse to answer that.", "refuse", verb},
        {"The refuse is collected on Monday.", "refuse", noun},
        {"They refuse to pay the bill.", "refuse", verb},
        {"The streets were full of refuse.", "refuse", noun},
        {"Math is my favorite subject.", "subject", noun},
        {"They subject the samples to heat.", "subject", verb},
        {"Change the subject, please.", "subject", noun},
        {"She will conduct the orchestra.", "conduct", verb},
        {"His conduct was not acceptable.", "conduct", noun},
        {"They conduct tests every week.", "conduct", verb},
        {"The school praised her conduct.", "conduct", noun},
        {"We signed the contract yesterday.", "contract", noun},
        {"Metals contract as they cool.", "contract", verb},
        {"The contract ends in June.", "contract", noun},
        {"Muscles contract when you move.", "contract", verb},
        {"They have contracts with three firms.", "contracts", noun},
        {"The price increase surprised us.", "increase", noun},
        {"They will increase the price.", "increase", verb},
        {"There was a sharp increase in sales.", "increase", noun},
        {"We must increase our efforts.", "increase", verb},
        {"The house is on the hill.", "house", noun},
        {"The shelter can house fifty people.", "house", verb},
        {"They bought a house by the lake.", "house", noun},
        {"The new building will house the library.", "house", verb},
        {"The old houses are very pretty.", "houses", noun},
        {"This building houses the museum.", "houses", verb},
        {"That is no excuse.", "excuse", noun},
        {"Please excuse my late reply.", "excuse", verb},
        {"He always has an excuse.", "excuse", noun},
        {"Excuse me, where is the station?", "excuse", verb},
        {"The report describes the abuse of power.", "abuse", noun},
        {"Do not abuse your position.", "abuse", verb},
        {"Drug abuse is a serious problem.", "abuse", noun},
        {"They abuse the system.", "abuse", verb},
        {"He plays games on his console.", "console", noun},
        {"She tried to console the crying child.", "console", verb},
        {"The console has two controllers.", "console", noun},
        {"Nothing could console him.", "console", verb},
        {"The rebel army took the city.", "rebel", noun},
        {"Teenagers often rebel against their parents.", "rebel", verb},
        {"He was a rebel in his youth.", "rebel", noun},
        {"The conflict lasted ten years.", "conflict", noun},
        {"These results conflict with earlier findings.", "conflict", verb},
        {"The two reports conflict.", "conflict", verb},
        {"There is a conflict between the teams.", "conflict", noun},
        {"She won the contest easily.", "contest", noun},
        {"They will contest the election result.", "contest", verb},
        {"The contest starts at noon.", "contest", noun},
        {"We made good progress today.", "progress", noun},
        {"The talks progress slowly.", "progress", verb},
        {"Progress is slow but steady.", "progress", noun},
        {"This is a perfect day.", "perfect", adjective},
        {"She wants to perfect her accent.", "perfect", verb},
        {"Nobody is perfect.", "perfect", adjective},
        {"He spent years trying to perfect the recipe.", "perfect", verb},
        {"Color is an attribute of light.", "attribute", noun},
        {"We attribute the delay to the weather.", "attribute", verb},
        {"Patience is a useful attribute.", "attribute", noun},
        {"His reading of the poem was moving.", "reading", noun},
        {"She is reading a novel.", "reading", verb},
        {"The reading on the meter was low.", "reading", noun},
        {"I was reading when you called.", "reading", verb},
        {"Keep the two groups separate.", "separate", adjective},
        {"We need to separate the eggs.", "separate", verb},
        {"They sleep in separate rooms.", "separate", adjective},
        {"The police tried to separate the crowd.", "separate", verb},
        {"The estimate was too high.", "estimate", noun},
        {"Experts estimate the cost at two million.", "estimate", verb},
        {"Can you give me an estimate?", "estimate", noun},
        {"We estimate that it will take a week.", "estimate", verb},
        {"He holds moderate views.", "moderate", adjective},
        {"She will moderate the debate.", "moderate", verb},
        {"He is a graduate of the school.", "graduate", noun},
        {"She will graduate in May.", "graduate", verb},
        {"Most students graduate in four years.", "graduate", verb},
        {"They meet on alternate days.", "alternate", adjective},
        {"The lights alternate between red and green.", "alternate", verb},
        {"The ticket is invalid.", "invalid", adjective},
        {"Your password is invalid.", "invalid", adjective},
        {"Please insert the card.", "insert", verb},
        {"The magazine came with an insert.", "insert", noun},
        {"That remark was an insult.", "insult", noun},
        {"Do not insult my friends.", "insult", verb},
        {"The compound is near the river.", "compound", noun},
        {"These errors compound the problem.", "compound", verb},
        {"It takes time to digest a big meal.", "digest", verb},
        {"He reads the weekly digest.", "digest", noun},
        {"Coffee is our main export.", "export", noun},
        {"They export cars to Europe.", "export", verb},
        {"The import of guns is banned.", "import", noun},
        {"We import most of our oil.", "import", verb},
        {"The protest ended peacefully.", "protest", noun},
        {"The survey shows a clear trend.", "survey", noun},
        {"They survey the land every year.", "survey", verb},
        {"The police arrested the suspect.", "suspect", noun},
        {"I suspect he is lying.", "suspect", verb},
        {"The transfer took three days.", "transfer", noun},
        {"You can transfer the money online.", "transfer", verb},
        {"The news will upset her.", "upset", verb},
        {"The convict escaped from prison.", "convict", noun},
        {"The jury will convict him.", "convict", verb},
        {"He is a convert to the cause.", "convert", noun},
        {"We convert the files to text.", "convert", verb},
        {"The factory sells every reject at half price.", "reject", noun},
        {"They reject the offer.", "reject", verb},
        {"What is your address?", "address", noun},
        {"The minister will address the nation.", "address", verb},
        {"She is an advocate for children.", "advocate", noun},
        {"He is a business associate.", "associate", noun},
        {"People associate the color with danger.", "associate", verb},
        {"Keep a duplicate of the key.", "duplicate", noun},
        {"Do not duplicate the work.", "duplicate", verb},
        {"Could you elaborate on that?", "elaborate", verb},
        {"The approximate cost is ten dollars.", "approximate", adjective},
        {"Wear appropriate clothes.", "appropriate", adjective},
        {"It was a deliberate choice.", "deliberate", adjective},
        {"The jury will deliberate tomorrow.", "deliberate", verb},
    };
    return cases;
}

// The format is strict, since wordClasses does no checking of its own: exactly one space between
// items, and in each item a slash followed by a letter from its class map. A doubled space would
// produce an empty item with no letter to read, and a letter outside the map makes the lookup
// throw std::out_of_range.
const std::vector<const char*>& classedSentences()
{
    static const std::vector<const char*> sentences = {
        "The/D cat/N sat/V on/I the/D warm/A mat/N ./T",
        "She/P reads/V a/D new/A book/N every/D week/N ./T",
        "We/P went/V to/I bed/N early/R last/A night/N ./T",
        "This/D is/V the/D best/A day/N of/I my/P life/N ./T",
        "My/P brother/N bought/V two/U red/A bikes/N ./T",
        "It/P is/V very/R cold/A outside/R today/N ./T",
        "They/P will/V visit/V their/P aunt/N in/I June/N ./T",
        "The/D children/N played/V happily/R in/I the/D park/N ./T",
        "He/P did/V not/R answer/V my/P question/N ./T",
        "Can/V you/P help/V me/P with/I this/D box/N ?/T",
        "Our/P team/N won/V the/D final/A game/N ./T",
        "I/P have/V lived/V here/R for/I ten/U years/N ./T",
        "The/D old/A man/N walked/V slowly/R to/I the/D door/N ./T",
        "She/P sings/V beautifully/R ./T",
        "We/P need/V more/A time/N and/C money/N ./T",
        "The/D weather/N was/V warm/A and/C sunny/A ./T",
        "Please/V open/V the/D window/N ./T",
        "The/D students/N wrote/V long/A essays/N about/I history/N ./T",
        "He/P quickly/R finished/V his/P dinner/N ./T",
        "Dogs/N bark/V at/I strangers/N ./T",
        "The/D river/N flows/V into/I the/D sea/N ./T",
        "My/P sister/N is/V a/D doctor/N ./T",
        "They/P are/V waiting/V for/I the/D bus/N ./T",
        "I/P like/V green/A tea/N with/I honey/N ./T",
        "The/D meeting/N starts/V at/I nine/U ./T",
        "She/P gave/V him/P a/D small/A gift/N ./T",
        "We/P often/R eat/V fish/N on/I Fridays/N ./T",
        "The/D price/N of/I bread/N rose/V again/R ./T",
        "You/P should/V drink/V more/A water/N ./T",
        "The/D baby/N slept/V through/I the/D night/N ./T",
        "His/P car/N is/V faster/A than/I mine/P ./T",
        "The/D teacher/N explained/V the/D lesson/N clearly/R ./T",
        "I/P bought/V three/U apples/N and/C a/D melon/N ./T",
        "The/D garden/N looks/V lovely/A in/I spring/N ./T",
        "He/P works/V in/I a/D large/A office/N ./T",
        "The/D train/N arrived/V late/R again/R ./T",
        "She/P has/V never/R seen/V snow/N ./T",
        "The/D soup/N tastes/V good/A ./T",
        "We/P walked/V along/I the/D quiet/A beach/N ./T",
        "The/D company/N hired/V five/U new/A workers/N ./T",
        "Birds/N fly/V south/R in/I winter/N ./T",
        "He/P was/V born/V in/I a/D small/A village/N ./T",
        "The/D museum/N opens/V at/I ten/U on/I Sundays/N ./T",
        "I/P will/V call/V you/P tomorrow/N ./T",
        "The/D film/N was/V long/A but/C interesting/A ./T",
        "They/P built/V a/D new/A bridge/N over/I the/D river/N ./T",
        "The/D doctor/N told/V me/P to/I rest/V ./T",
        "Her/P voice/N sounds/V tired/A ./T",
    };
    return sentences;
}

// Tags are compared in lower case only, so "NN" would give no reading. The prefix tests take in
// the longer tags of a family: "nns" is a noun like "nn", "vbz" and "vbg" are verbs like "vb", and
// "jjr" is an adjective like "jj".
std::optional<Reading> readingOfPennTag(const std::string& tag)
{
    if (tag.starts_with("nn"))
        return Reading::noun;
    // Has to come before the "vb" prefix test, which would also accept these two tags and turn
    // "read" in "He has read every page of it." into a plain verb. As a result a "vbd" tag on a
    // row that wants verb counts as a miss.
    if (tag == "vbd" || tag == "vbn")
        return Reading::past;
    if (tag.starts_with("vb"))
        return Reading::verb;
    if (tag.starts_with("jj"))
        return Reading::adjective;
    // An adverb tag such as "rb" ends here. The scorer compares this empty result with the wanted
    // reading, which is never equal, so the row becomes a miss and its line still shows the raw
    // tag.
    return std::nullopt;
}

namespace {

// Supplies the wanted reading's name for the miss lines of both heteronym scorers; it plays no
// part in the scoring.
const char* readingName(Reading reading)
{
    switch (reading) {
    case Reading::noun: return "noun";
    case Reading::verb: return "verb";
    case Reading::adjective: return "adjective";
    case Reading::past: return "past";
    }
    // Reached only for a value without a case above. A reading added to the enum needs a case here
    // as well, or its miss lines will say "?".
    return "?";
}

// The dictionary's phonemes for a reading, falling back as the word lookup does.
std::optional<std::string> expectedPhonemes(const LexiconTagMap& tags, Reading reading)
{
    // Keys are listed from the most specific to the most general, and the first one present in the
    // map wins, so their order decides the result.
    std::vector<const char*> keys;
    // A reading without a case here would leave the list empty and be judged by "DEFAULT" alone.
    switch (reading) {
    case Reading::noun: keys = {"NOUN"}; break;
    case Reading::verb: keys = {"VERB"}; break;
    case Reading::adjective: keys = {"ADJ"}; break;
    // Past tries its own key before the verb's. With a map of "DEFAULT", "VERB" and "VBD" it takes
    // "VBD"; with only "DEFAULT" and "VERB" it takes "VERB", and the past and verb readings then
    // expect the same sound.
    case Reading::past: keys = {"VBD", "VERB"}; break;
    }
    // Added last so that it is used only when the specific keys are missing. In a map of "DEFAULT"
    // and "VERB", noun and adjective both end up here, so the phoneme score cannot tell those two
    // readings apart for that word.
    keys.push_back("DEFAULT");
    for (const char* key : keys)
        if (auto found = tags.find(key); found != tags.end())
            return found->second;
    // The map has neither a key for the reading nor "DEFAULT". The caller counts that as a miss,
    // whatever the converter said.
    return std::nullopt;
}

// Offsets count UTF-16 units of the ICU string, not bytes of the UTF-8 source: in "é!" the mark
// starts at unit 1 but at byte 2. Cutting the original char string with these numbers would go
// wrong after the first non-ASCII letter.
std::string pieceOf(const icu::UnicodeString& text, std::int32_t start, std::int32_t end)
{
    std::string out;
    // The temporary substring only borrows the text's buffer, which is fine because it is used up
    // within this statement. toUTF8String appends to its argument, so out has to start empty.
    text.tempSubStringBetween(start, end).toUTF8String(out);
    return out;
}

}  // namespace

// Gives one point per sentence, not per word: only the tag of the row's word is judged, and wrong
// tags elsewhere in the sentence cost nothing. A low score here points at the tagger itself, since
// no dictionary or phonemes are involved.
Score heteronymTags(const PoslexTagger& tagger)
{
    Score score;
    for (const Heteronym& h : heteronyms()) {
        // The same string is handed to the tagger and to pieceOf, because the word offsets are
        // only meaningful in the text they were measured on.
        icu::UnicodeString text = icu::UnicodeString::fromUTF8(h.sentence);
        // Stays empty when no word matches, for instance if the tagger cuts the sentence so that
        // the wanted word is joined to a neighbour. The miss line then says "not found", which
        // tells a cutting problem from a wrong tag.
        std::optional<std::string> tag;
        for (const PoslexTagger::PennWord& word : tagger.pennWords(text))
            if (Text::lower(pieceOf(text, word.start, word.end)) == h.word) {
                tag = word.tag;
                break;
            }
        // Counted before the outcome is known, so a word that was not found still lowers the
        // share.
        ++score.total;
        // The tag is tested before it is dereferenced. For "She lives near the station." a "vbz"
        // tag maps to verb and scores, while "nns" maps to noun and is listed as a miss.
        if (tag && readingOfPennTag(*tag) == h.reading)
            ++score.right;
        else
            score.misses.push_back(std::string(h.sentence) + "  " + h.word + ": " + tag.value_or("not found") +
                                   ", wanted " + readingName(h.reading));
    }
    return score;
}

// Measures the end result, so it can disagree with heteronymTags on the same row. A wrong tag may
// still score when the dictionary falls back to the same phonemes for both readings, and a right
// tag may miss when the converter arrives at another sound.
Score heteronymPhonemes(const G2P& converter, const Lexicon& lexicon)
{
    Score score;
    for (const Heteronym& h : heteronyms()) {
        ++score.total;
        auto found = lexicon.golds().find(h.word);
        // The pointer is set only when the word has an entry and that entry holds phonemes by tag.
        // A missing word and an entry of another kind both give null, and the miss line then
        // reports "no dictionary variant".
        const auto* tags = found == lexicon.golds().end() ? nullptr : std::get_if<LexiconTagMap>(&found->second);
        std::optional<std::string> expected = tags ? expectedPhonemes(*tags, h.reading) : std::nullopt;
        std::optional<std::string> got;
        // Looping over a member taken straight from the call is sound even if the result is a
        // temporary, as the range-for keeps the whole object alive until the loop ends. Putting a
        // function call between the two could lose that.
        for (const auto& token : converter(h.sentence, false).tokens)
            if (Text::lower(token->text) == h.word) {
                // Copied into got, so the phonemes remain usable after the loop, when the
                // converter's result may be gone.
                got = token->phonemes;
                break;
            }
        // The check on expected is needed because two empty optionals compare equal: without it, a
        // word with no dictionary variant and no phonemes from the converter would count as right.
        // The comparison is of the full strings, so a difference in a stress mark alone is a miss.
        if (expected && got == expected)
            ++score.right;
        else
            score.misses.push_back(std::string(h.sentence) + "  " + h.word + ": " + got.value_or("none") +
                                   ", wanted " + expected.value_or("no dictionary variant") + " (" +
                                   readingName(h.reading) + ")");
    }
    return score;
}

// Each labelled item counts here, punctuation included, so "She sings beautifully." adds 4 to the
// total. The share is therefore one of items, while the heteronym scorers give a share of
// sentences, and long sentences weigh more than short ones.
Score wordClasses(const PoslexTagger& tagger)
{
    namespace LC = LexicalClass;
    // Ties the letters of the table to the names the tagger uses for its classes. A new letter in
    // the sentences has to be added here first, because the lookup below throws on an unknown one.
    static const std::map<char, std::string_view> classes = {
        {'N', LC::noun},        {'V', LC::verb},         {'A', LC::adjective},   {'R', LC::adverb},
        {'P', LC::pronoun},     {'D', LC::determiner},   {'I', LC::preposition}, {'C', LC::conjunction},
        {'U', LC::number},      {'X', LC::particle},     {'T', LC::sentenceTerminator},
        {'O', LC::otherPunctuation},
    };
    Score score;
    for (const char* sentence : classedSentences()) {
        std::string text;
        std::vector<std::pair<std::string, std::string_view>> expected;
        std::string_view rest = sentence;
        // Takes one item off the front of rest per round and ends when nothing is left. With
        // "The/D cat/N" the first round finds the space at 5, takes "The/D" and drops 6
        // characters; the second finds no space and takes "cat/N" whole.
        while (!rest.empty()) {
            // Without a space find gives npos, which is clamped to the length so that the last
            // item runs to the end.
            std::size_t space = std::min(rest.find(' '), rest.size());
            std::string_view item = rest.substr(0, space);
            // Drops the item and the space after it. The last item has no space, and removing one
            // character more than remains is undefined for a string_view, hence the limit.
            rest.remove_prefix(std::min(space + 1, rest.size()));
            // Searches from the end so that a word may contain a slash itself: "1/2/U" splits into
            // "1/2" and U.
            std::size_t slash = item.rfind('/');
            std::string word(item.substr(0, slash));
            const char letter = item[slash + 1];
            // Rebuilds ordinary spacing, so "mat/N ./T" becomes "mat." and not "mat .". The tagger
            // should see text as people write it, and its word cuts may depend on the spacing.
            // Marks labelled T or O join the word before them, and the first item gets no leading
            // space.
            if (!text.empty() && letter != 'T' && letter != 'O')
                text += ' ';
            text += word;
            // Kept in sentence order, since the index in this list is later used for the tagger's
            // list too.
            expected.emplace_back(word, classes.at(letter));
        }
        // Made from the rebuilt text, not from the labelled sentence, so the tagger's offsets can
        // be used on it directly.
        icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
        std::vector<TaggedWord> words = tagger.tagWords(u);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            ++score.total;
            // Items are compared by position, which only makes sense if both lists have the same
            // length. If "The cat sat." comes back as 3 words instead of 4, all 4 items are misses
            // marked "cut differently". The length test comes first and also keeps words[i] within
            // range when the tagger returns fewer words. With equal lengths, only the items whose
            // text differs are marked that way.
            const bool aligned = words.size() == expected.size() && pieceOf(u, words[i].start, words[i].end) == expected[i].first;
            // A word the tagger left without a class has an empty tag, which equals no expected
            // class, so it is a miss and is listed as "none".
            if (aligned && words[i].tag == expected[i].second)
                ++score.right;
            else
                score.misses.push_back(text + "  " + expected[i].first + ": " +
                                       (aligned ? words[i].tag.value_or("none") : std::string("cut differently")) +
                                       ", wanted " + std::string(expected[i].second));
        }
    }
    return score;
}

}  // namespace TaggerCorpus
