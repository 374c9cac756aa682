// The simulated controller's hash hand-over and document service: the order
// of the requests, the digest check, and a staging document carried out on
// copies of the partitions, all or nothing.
#include "KavlSim.h"
#include "kavl.h"
#include "md5wrapper.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Both paths are relative, so they mean the right folders only while the simulation's working
// directory is current.
const char* const DROP = "kvipm-state/parts/dynamic-0";
const char* const REPO = "kvipm-state/parts/TRV022";

// Builds one raw UPDATEHASH request in the shared global buffer and returns its completion code.
// The buffer is zeroed first, so bytes of an earlier request cannot leak into this one. Parameter
// 0 lands at data[5], right behind the session handle. The caller gives the length of the whole
// message, five leading bytes included: 5 + 8 = 13 for a header, 5 + 12 = 17 for a data request.
unsigned char send(secureTarvo& tarvo, std::vector<uint8_t> parameters, uint16_t reqLen)
{
    std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
    putBlockHandle(IPMIReqBuf, tarvo.session().handle);
    for (std::size_t i = 0; i < parameters.size(); ++i)
        IPMIReqBuf.data[5 + i] = parameters[i];
    return tarvo.IPMIRequest(UPDATEHASH, &IPMIReqBuf, reqLen, 7);
}

// Header and four data requests; the answer to the fourth.
unsigned char handOver(secureTarvo& tarvo, const std::string& md5, uint8_t mask = 0x01)
{
    // The first parameter, 0, marks a header. The mask follows with its low byte first, so the
    // default 0x01 in the second byte stands for mask 0x0100.
    send(tarvo, {0, 0x00, mask}, 13);
    unsigned char last = 0;
    for (std::size_t part = 0; part < 4; ++part) {
        // One marker byte with the value 1, then room for ten characters. Unused places stay zero,
        // which matters for the short last piece.
        std::vector<uint8_t> parameters(11, 0);
        parameters[0] = 1;
        // The 32 digest characters are cut into 10, 10, 10 and 2. For the fourth part substr
        // starts at 30 and returns the two that are left; a text shorter than 30 characters would
        // make it throw.
        std::string piece = md5.substr(part * 10, 10);
        for (std::size_t i = 0; i < piece.size(); ++i)
            parameters[1 + i] = static_cast<uint8_t>(piece[i]);
        last = send(tarvo, parameters, 17);
    }
    return last;
}

std::string md5Of(const std::string& text)
{
    return md5wrapper().getHashFromString(text);
}

// The digest is taken over exactly this text, closing blank line included, so the same string must
// be both written and hashed.
std::string document(const std::string& files)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TARVO_Update>\n" + files + "</TARVO_Update>\n\n";
}

// The order number may repeat: the staging test gives a copy and the append that completes the
// same file the number 3.
std::string fileCopy(int order, const std::string& source, const std::string& destination, const std::string& hash,
                     const std::string& mode = "filecopy")
{
    return "\t<File order=\"" + std::to_string(order) + "\"><Hash>" + hash + "</Hash><Source>" + source
           + "</Source><Destination>" + destination + "</Destination><Mode>" + mode
           + "</Mode><Algorithm>MD5</Algorithm>\n</File>\n";
}

// Entries that bring no content from the drop box have an empty hash. The destination comes before
// the origin in the argument list, and the origin element is left out when no origin is given, as
// for dirmake or filedelete.
std::string noData(int order, const std::string& mode, const std::string& destination, const std::string& from = "")
{
    std::string element = "\t<File order=\"" + std::to_string(order) + "\"><Hash></Hash>";
    if (!from.empty())
        element += "<SourceTARVO>" + from + "</SourceTARVO>\n";
    return element + "<Destination>" + destination + "</Destination>\n<Mode>" + mode
           + "</Mode>\n<Algorithm>MD5</Algorithm>\n</File>\n";
}

// Replaces an existing file. The stream is a temporary that closes at the end of its statement, so
// the content is on disk before the next request is sent. The path needs a folder part, as all
// callers here give one.
void put(const std::string& path, const std::string& content)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// The repository's files and folders, relative, sorted, with contents.
std::vector<std::string> tree(const std::string& root)
{
    std::vector<std::string> found;
    // The iterator does not descend into symbolic links to folders, but is_directory follows them.
    // A link therefore appears as one folder entry without its contents.
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        // The extra 1 drops the slash after the root.
        std::string name = item.path().string().substr(root.size() + 1);
        if (item.is_directory())
            found.push_back(name + "/");
        else
            found.push_back(name + "=" + readFile(item.path().string()));
    }
    // Directory iteration has no fixed order; sorting is what makes two listings comparable.
    std::sort(found.begin(), found.end());
    return found;
}

// Common starting point of the hand-over tests: two static partitions, an existing drop box, one
// image under current, an empty previous folder and an open session.
struct HandOverSim {
    explicit HandOverSim(const std::string& name) : sim(name)
    {
        sim.partitions({"type=static bit=0 label=TRV022", "type=static bit=1 label=TRV023",
                        "type=dynamic bit=0 label=SECUPD chunks=34"});
        fs::create_directories(DROP);
        put(std::string(REPO) + "/77/current/old.bin", "old image");
        fs::create_directories(std::string(REPO) + "/77/previous");
        // The hand-over requests carry the session handle, so the session has to be open before
        // the first one is sent.
        EXPECT_TRUE(tarvo.BeginTarvoSession(1200));
    }
    // Writes the document into the drop box and hands its digest over.
    unsigned char carryOut(const std::string& text)
    {
        // The file has to be there first, because the controller compares the digest handed over
        // with update.xml as it finds it.
        put(std::string(DROP) + "/update.xml", text);
        return handOver(tarvo, md5Of(text));
    }
    std::vector<std::string> violations() const
    {
        std::vector<std::string> found;
        for (const std::string& line : sim.controllerLog()) {
            // Nine is the length of the word VIOLATION; just the lines that begin with it are
            // kept.
            if (line.compare(0, 9, "VIOLATION") == 0)
                found.push_back(line);
        }
        return found;
    }
    // Member order matters: the simulation is constructed before the client and destroyed after
    // it, so the client's set-up and teardown both run against the simulated host.
    KavlSim sim;
    secureTarvo tarvo;
};

}  // namespace

TEST(KavlHandOver, StagingDocumentIsCarriedOutAndKept)
{
    HandOverSim h("kavl-handover-staging");
    // Sources are named relative to the drop box, so this file is the entry's 77/current/new.bin
    // although the destination has the same tail.
    put(std::string(DROP) + "/77/current/new.bin", "new image");
    put(std::string(DROP) + "/FileChunk1", " and more");
    // The entries build on each other: the move empties current and fills previous, and the append
    // needs the file that the copy just before it created.
    std::string text = document(noData(1, "filemove", "trv022/77/previous/old.bin", "trv022/77/current/old.bin")
                                + noData(2, "dirmake", "trv022/77/extra")
                                + fileCopy(3, "77/current/new.bin", "trv022/77/current/new.bin", md5Of("new image"))
                                + fileCopy(3, "FileChunk1", "trv022/77/current/new.bin", md5Of(" and more"),
                                           "fileappend"));
    EXPECT_EQ(h.carryOut(text), TARVO_SUCCESS);
    EXPECT_TRUE(h.violations().empty());
    // The appended chunk follows the copied text without a separator: "new image" plus " and
    // more".
    std::vector<std::string> expected = {"77/", "77/current/", "77/current/new.bin=new image and more", "77/extra/",
                                         "77/previous/", "77/previous/old.bin=old image"};
    EXPECT_EQ(tree(REPO), expected);
    // An accepted document is kept byte for byte under a running number, and the state records the
    // count and the digest.
    EXPECT_EQ(readFile("kvipm-state/docs/1-update.xml"), text);
    EXPECT_EQ(h.sim.stateValue("docs"), "1");
    EXPECT_EQ(h.sim.stateValue("hash"), md5Of(text));
    // A second document goes on from the first one's result.
    std::string second = document(noData(1, "filedelete", "trv022/77/previous/old.bin"));
    // The move done by the first document must have been kept, or this delete would find no file
    // and be refused.
    EXPECT_EQ(h.carryOut(second), TARVO_SUCCESS);
    EXPECT_FALSE(fs::exists(std::string(REPO) + "/77/previous/old.bin"));
    EXPECT_EQ(readFile("kvipm-state/docs/2-update.xml"), second);
}

// Any entry a controller would refuse stops the whole document: the entries
// before it are not kept either.
TEST(KavlHandOver, RefusedEntryChangesNothing)
{
    struct Case {
        const char* what;
        std::string entry;
    };
    // This is the true digest of d.bin. In the path cases the hash therefore matches, and the path
    // itself has to be the reason for the refusal.
    const std::string good = md5Of("data");
    const Case cases[] = {
        {"parent folder", fileCopy(2, "d.bin", "trv022/../escape.bin", good)},
        {"dot", fileCopy(2, "d.bin", "trv022/./d.bin", good)},
        {"empty component", fileCopy(2, "d.bin", "trv022//d.bin", good)},
        {"backslash", fileCopy(2, "d.bin", "trv022/77\\d.bin", good)},
        {"unknown label", fileCopy(2, "d.bin", "trv099/d.bin", good)},
        {"upper-case label", fileCopy(2, "d.bin", "TRV022/77/d.bin", good)},
        {"label only", noData(2, "filedelete", "trv022")},
        {"source outside the drop box", fileCopy(2, "../TRV022/77/current/old.bin", "trv022/77/d.bin", good)},
        {"source missing", fileCopy(2, "none.bin", "trv022/77/d.bin", good)},
        {"source digest", fileCopy(2, "d.bin", "trv022/77/d.bin", md5Of("other"))},
        {"parent missing", fileCopy(2, "d.bin", "trv022/88/current/d.bin", good)},
        {"append to nothing", fileCopy(2, "d.bin", "trv022/77/current/none.bin", good, "fileappend")},
        {"move source missing", noData(2, "filemove", "trv022/77/previous/x", "trv022/77/current/none.bin")},
        {"move target present", noData(2, "filemove", "trv022/77/current/old.bin", "trv022/77/current/old.bin")},
        {"delete missing", noData(2, "filedelete", "trv022/77/current/none.bin")},
        {"folder to delete missing", noData(2, "dirdelete", "trv022/77/none")},
        {"folder over a file", noData(2, "dirmake", "trv022/77/current/old.bin")},
        {"link on the way", fileCopy(2, "d.bin", "trv022/link/d.bin", good)},
        {"not a staging mode", noData(2, "dircopy", "trv022/77/x")},
    };
    for (const Case& c : cases) {
        // A new simulation for each case keeps the document count at zero, so a wrongly kept
        // document would be stored as 1-update.xml.
        HandOverSim h(std::string("kavl-handover-refused"));
        put(std::string(DROP) + "/d.bin", "data");
        // The link leads from the first partition into the second. Its target is made absolute
        // because a relative one would be resolved from the folder that holds the link.
        fs::create_directory_symlink(fs::absolute("kvipm-state/parts/TRV023"), std::string(REPO) + "/link");
        // Taken after the link and before the hand-over, so any difference comes from the
        // document.
        std::vector<std::string> before = tree(REPO);
        // The first entry is valid by itself. Should it be kept when the second is refused,
        // 77/made/ would turn up in the listing.
        std::string text = document(noData(1, "dirmake", "trv022/77/made") + c.entry);
        EXPECT_EQ(h.carryOut(text), TARVO_FAILURE) << c.what;
        EXPECT_EQ(tree(REPO), before) << c.what;
        // One refused document leaves exactly one violation line.
        EXPECT_EQ(h.violations().size(), 1u) << c.what;
        EXPECT_FALSE(fs::exists("kvipm-state/docs/1-update.xml")) << c.what;
        // The working copy must be gone as well, not just left unused.
        EXPECT_FALSE(fs::exists("kvipm-state/parts/.work-TRV022")) << c.what;
    }
}

TEST(KavlHandOver, DigestAttachedOrMissingDropBoxIsRefused)
{
    // One simulation serves all five refusals, so the violation count below is cumulative and
    // rises by one with each.
    HandOverSim h("kavl-handover-box");
    std::string text = document(noData(1, "dirmake", "trv022/77/made"));
    put(std::string(DROP) + "/update.xml", text);
    // Another digest than the document's.
    EXPECT_EQ(handOver(h.tarvo, md5Of("something else")), TARVO_FAILURE);
    ASSERT_EQ(h.violations().size(), 1u);
    EXPECT_NE(h.violations()[0].find("update.xml has MD5"), std::string::npos);
    // A mask naming no drop box.
    EXPECT_EQ(handOver(h.tarvo, md5Of(text), 0x04), TARVO_FAILURE);
    // The drop box still attached.
    h.sim.partitions({"type=static bit=0 label=TRV022", "type=dynamic bit=0 label=SECUPD chunks=34 attached=1"});
    EXPECT_EQ(handOver(h.tarvo, md5Of(text)), TARVO_FAILURE);
    EXPECT_EQ(h.violations().size(), 3u);
    EXPECT_FALSE(fs::exists(std::string(REPO) + "/77/made"));
    // A target partition still attached.
    h.sim.partitions({"type=static bit=0 label=TRV022 attached=1", "type=dynamic bit=0 label=SECUPD chunks=34"});
    EXPECT_EQ(handOver(h.tarvo, md5Of(text)), TARVO_FAILURE);
    EXPECT_EQ(h.violations().size(), 4u);
    // A document that is not well-formed.
    put(std::string(DROP) + "/update.xml", "<TARVO_Update><File>");
    EXPECT_EQ(handOver(h.tarvo, md5Of("<TARVO_Update><File>")), TARVO_FAILURE);
    EXPECT_EQ(h.violations().size(), 5u);
}

// A hand-over is a header followed by four data requests. Anything out of that order is answered
// with TARVO_INVALID and logged as a violation.
TEST(KavlHandOver, RequestsMustComeInOrder)
{
    HandOverSim h("kavl-handover-order");
    std::vector<uint8_t> data(11, 0);
    data[0] = 1;
    // Ten characters suit the first three pieces. The fourth may hold only two, since 3 * 10 + 2
    // makes the 32 of a digest.
    std::memcpy(&data[1], "0123456789", 10);
    // Data without a header.
    EXPECT_EQ(send(h.tarvo, data, 17), TARVO_INVALID);
    EXPECT_EQ(h.violations().size(), 1u);
    // The fourth request carries two characters, not ten.
    send(h.tarvo, {0, 0x00, 0x01}, 13);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(send(h.tarvo, data, 17), TARVO_SUCCESS);
    EXPECT_EQ(send(h.tarvo, data, 17), TARVO_INVALID);
    EXPECT_EQ(h.violations().size(), 2u);
    // A fifth after a completed one has no header either.
    std::string text = document("");
    // A document without a single File entry is still carried out successfully. Completing it also
    // uses up the header, so the next data request stands alone again.
    EXPECT_EQ(h.carryOut(text), TARVO_SUCCESS);
    EXPECT_EQ(send(h.tarvo, data, 17), TARVO_INVALID);
    EXPECT_EQ(h.violations().size(), 3u);
}

TEST(KavlHandOver, KnobsRefuseSkipAndFlip)
{
    HandOverSim h("kavl-handover-knobs");
    put(std::string(DROP) + "/a.bin", "abcdef");
    std::string text = document(noData(1, "dirmake", "trv022/77/skipped")
                                + fileCopy(2, "a.bin", "trv022/77/current/a.bin", md5Of("abcdef")));
    // The three knobs act on different hand-overs: the first is refused as a whole, the second
    // goes through with entry 1 skipped and entry 2 altered.
    h.sim.knob("doc.refuse", "1");
    h.sim.knob("doc.skip", "1");
    h.sim.knob("doc.flip", "2");
    EXPECT_EQ(h.carryOut(text), TARVO_FAILURE);
    EXPECT_FALSE(fs::exists(std::string(REPO) + "/77/current/a.bin"));
    // A refusal ordered by a knob is no fault of the client and must not be logged as one.
    EXPECT_TRUE(h.violations().empty());
    // The same text is sent again and answered with success, although what it leaves behind is not
    // what the document asked for.
    EXPECT_EQ(h.carryOut(text), TARVO_SUCCESS);
    EXPECT_FALSE(fs::exists(std::string(REPO) + "/77/skipped"));
    std::string stored = readFile(std::string(REPO) + "/77/current/a.bin");
    ASSERT_EQ(stored.size(), 6u);
    // The length stays at 6 and just the first byte differs, which a check of existence or size
    // would not notice.
    EXPECT_NE(stored, "abcdef");
    EXPECT_EQ(stored.substr(1), "bcdef");
    EXPECT_TRUE(h.violations().empty());
}

// Builds a document with one journal entry. Each group of modes has its own element order and its
// own fields: jvl_update_records carries no hash, so the argument is ignored there, and the plain
// queries name neither source nor hash.
std::string journalRequest(const std::string& mode, const std::string& hash = "")
{
    std::string file = "\t<File order=\"1\">\n";
    if (mode == "jvl_update_records")
        file += "\t\t\t\t<Mode>jvl_update_records</Mode>\n\t\t\t\t<Source>input.xml</Source>\n";
    else if (mode == "jvl_update_entire_inventory")
        file += "\t\t<Hash>" + hash + "</Hash>\n\t\t<Source>input.xml</Source>\n\t\t<Mode>" + mode + "</Mode>\n";
    else if (mode == "jvl_query_dependency")
        file += "\t\t<Source>package.xml</Source>\n\t\t<Hash>" + hash + "</Hash>\n\t\t<Mode>" + mode + "</Mode>\n";
    else
        file += "\t\t\t\t<Mode>" + mode + "</Mode>\n";
    return document(file + "\t\t<Algorithm>MD5</Algorithm>\n\t</File>\n");
}

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

TEST(KavlHandOver, JournalEntriesAndQueries)
{
    HandOverSim h("kavl-handover-journal");
    // The line breaks and blanks between the elements are there on purpose: the journal must hold
    // each Device on a single line without them.
    const std::string entry = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><Records><Device a=\"1\" AgentID=\"3\">\n"
                              "  <Application v=\"2\"/>\n</Device><Device a=\"2\" AgentID=\"3\"/></Records>";
    put(std::string(DROP) + "/input.xml", entry);
    EXPECT_EQ(h.carryOut(journalRequest("jvl_update_records")), TARVO_SUCCESS);
    // Both records carry the entry number 1. The event line gives the entry, the mode and the
    // number of records, here 2.
    EXPECT_EQ(readFile("kvipm-state/journal"),
              "current 1 <Device a=\"1\" AgentID=\"3\"><Application v=\"2\"/></Device>\n"
              "current 1 <Device a=\"2\" AgentID=\"3\"/>\n"
              "event 1 jvl_update_records 2\n");

    // The whole inventory replaces the current records; the request's digest
    // must be that of input.xml.
    const std::string inventory = "<Records><Device a=\"3\"/></Records>";
    put(std::string(DROP) + "/input.xml", inventory);
    // The two earlier devices leave the current records and move to the history, as the queries
    // below show.
    EXPECT_EQ(h.carryOut(journalRequest("jvl_update_entire_inventory", md5Of(inventory))), TARVO_SUCCESS);

    struct Query {
        const char* mode;
        std::string answer;
    } queries[] = {
        {"jvl_query_current_records", kDecl + "<Records><Device a=\"3\"/></Records>\n"},
        {"jvl_query_history_records",
         kDecl + "<Records><Device a=\"1\" AgentID=\"3\"><Application v=\"2\"/></Device>"
                 "<Device a=\"2\" AgentID=\"3\"/></Records>\n"},
        {"jvl_query_event_records", kDecl + "<Events><Event entry=\"1\" mode=\"jvl_update_records\" records=\"2\"/>"
                                            "<Event entry=\"2\" mode=\"jvl_update_entire_inventory\" "
                                            "records=\"1\"/></Events>\n"},
    };
    // Each query writes its answer to the same output.xml, so it is read before the next one runs.
    // The event query comes last and still lists two events: queries add none of their own.
    for (const Query& q : queries) {
        EXPECT_EQ(h.carryOut(journalRequest(q.mode)), TARVO_SUCCESS) << q.mode;
        EXPECT_EQ(readFile(std::string(DROP) + "/output.xml"), q.answer) << q.mode;
    }
    EXPECT_TRUE(h.violations().empty());
}

TEST(KavlHandOver, RefusedJournalRequestsChangeNothing)
{
    struct Case {
        const char* what;
        std::string input;      // input.xml ("-" for none)
        std::string mode;
        bool rightHash;
    } cases[] = {
        {"no input.xml", "-", "jvl_update_records", false},
        {"input.xml not well-formed", "<Records><Device>", "jvl_update_records", false},
        {"root not Records", "<Device a=\"1\"/>", "jvl_update_records", false},
        {"whole inventory with another digest", "<Records/>", "jvl_update_entire_inventory", false},
        {"dependency check without package.xml", "-", "jvl_query_dependency", false},
    };
    for (const Case& c : cases) {
        HandOverSim h("kavl-handover-journal-refused");
        // The journal starts with content, so an unwanted change would show as an addition as well
        // as a loss.
        put("kvipm-state/journal", "current 1 <Device a=\"0\"/>\nevent 1 jvl_update_records 1\n");
        if (c.input != "-")
            put(std::string(DROP) + "/input.xml", c.input);
        // The digest belongs to another text. It decides the whole-inventory case; journalRequest
        // drops it for jvl_update_records, and the dependency case already lacks its package.xml.
        EXPECT_EQ(h.carryOut(journalRequest(c.mode, md5Of("something else"))), TARVO_FAILURE) << c.what;
        EXPECT_EQ(h.violations().size(), 1u) << c.what;
        EXPECT_EQ(readFile("kvipm-state/journal"), "current 1 <Device a=\"0\"/>\nevent 1 jvl_update_records 1\n")
            << c.what;
        EXPECT_FALSE(fs::exists(std::string(DROP) + "/output.xml")) << c.what;
    }
}

TEST(KavlHandOver, DependencyCheckAnswers)
{
    const std::string package = "<SoftwareComponent/>\n";
    // An empty status or form means that the knob is left alone, which gives status 0 in the usual
    // form.
    struct Case {
        const char* status;
        const char* form;
        bool written;
        std::string answer;
    } cases[] = {
        {"", "", true, kDecl + "<DependencyCheck><status>0</status></DependencyCheck>\n"},
        {"3", "", true, kDecl + "<DependencyCheck><status>3</status></DependencyCheck>\n"},
        {"", "nodecl", true, "<DependencyCheck><status>0</status></DependencyCheck>"},
        {"", "empty", true, ""},
        {"", "zero", true,
         kDecl + "<DependencyCheck><status>0</status></DependencyCheck>\n" + std::string(1, '\0') + "<after-zero/>\n"},
        {"", "missing", false, ""},
    };
    for (const Case& c : cases) {
        HandOverSim h("kavl-handover-depcheck");
        // Tests the first character, not the pointer: the unused fields are empty strings, not
        // null.
        if (*c.status)
            h.sim.knob("dep.status", c.status);
        if (*c.form)
            h.sim.knob("answer", c.form);
        put(std::string(DROP) + "/package.xml", package);
        // The hand-over reports success even when the answer is empty or absent, so a caller
        // cannot judge the answer by this code.
        EXPECT_EQ(h.carryOut(journalRequest("jvl_query_dependency", md5Of(package))), TARVO_SUCCESS) << c.form;
        // The expected text is empty both for an empty file and for none at all; this check tells
        // the two apart.
        EXPECT_EQ(fs::exists(std::string(DROP) + "/output.xml"), c.written) << c.form;
        EXPECT_EQ(readFile(std::string(DROP) + "/output.xml"), c.answer) << c.form;
        EXPECT_TRUE(h.violations().empty());
    }
    // Another package.xml than the one the request names is refused.
    HandOverSim h("kavl-handover-depcheck-hash");
    put(std::string(DROP) + "/package.xml", package);
    EXPECT_EQ(h.carryOut(journalRequest("jvl_query_dependency", md5Of("another"))), TARVO_FAILURE);
    EXPECT_EQ(h.violations().size(), 1u);
}

// Sends the create and delete requests directly and watches the folder that stands for the dynamic
// partition.
TEST(KavlHandOver, CreatedDropBoxIsEmptyAndDeletionRemovesIt)
{
    KavlSim sim("kavl-handover-dropbox");
    sim.partitions({"type=static bit=0 label=TRV022"});
    // A file from earlier use lies where the new drop box will appear; creation has to clear it
    // away.
    put("kvipm-state/parts/dynamic-0/left-over", "x");
    secureTarvo tarvo;
    ASSERT_TRUE(tarvo.BeginTarvoSession(1200));
    std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
    putBlockHandle(IPMIReqBuf, tarvo.session().handle);
    // The size, 34, is the value that the partition lists write as chunks=34. The label follows
    // from byte 7 without a terminator of its own.
    IPMIReqBuf.data[5] = 34;
    std::memcpy(&IPMIReqBuf.data[7], "SECUPD", 6);
    IPMIReqBuf.data[13] = 0x40;
    ASSERT_EQ(tarvo.IPMIRequest(CREATEDYNPART, &IPMIReqBuf, CREATEDYNPART_REQLEN, CREATEDYNPART_RSPLEN), 0);
    ASSERT_TRUE(fs::is_directory("kvipm-state/parts/dynamic-0"));
    EXPECT_TRUE(fs::is_empty("kvipm-state/parts/dynamic-0"));
    // Cleared again, or the label bytes of the create request would travel along with the
    // deletion.
    std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
    putBlockHandle(IPMIReqBuf, tarvo.session().handle);
    // The second byte of the mask, so this names 0x0100, the dynamic partition with bit 0. There
    // is no marker byte here, which puts it one place earlier than in a hash header.
    IPMIReqBuf.data[6] = 0x01;
    ASSERT_EQ(tarvo.IPMIRequest(DELETEDYNPART, &IPMIReqBuf, DELETEDYNPART_REQLEN, 11), 0);
    EXPECT_FALSE(fs::exists("kvipm-state/parts/dynamic-0"));
    EXPECT_FALSE(sim.anyViolation());
}

// The client's side: a header naming the drop box by row 0's mask, then the
// text in four data requests; only the fourth answer counts.
TEST(KavlSecureTarvoCopy, SendsHeaderAndFourPiecesAndTrustsTheFourth)
{
    HandOverSim h("kavl-stc-bytes");
    std::string text = document("");
    put(std::string(DROP) + "/update.xml", text);
    std::string md5 = md5Of(text);
    tarvoPartInfo[dynPartSlot].mask = 0x0100;
    // Drops the requests of construction and session start, so that exactly the five of the
    // hand-over are counted.
    h.sim.clearControllerLog();
    EXPECT_TRUE(h.tarvo.SecureTarvoCopy(h.tarvo.session(), md5));
    std::vector<std::string> requests = h.sim.requests();
    ASSERT_EQ(requests.size(), 5u);
    char handle[8];
    // The handle goes out with its low byte first: 0x1001 would print as "01 10".
    std::snprintf(handle, sizeof handle, "%02x %02x", h.tarvo.session().handle & 0xFF, h.tarvo.session().handle >> 8);
    auto hex = [](const std::string& chars) {
        std::string out;
        for (char c : chars) {
            char two[4];
            // Without the cast a negative char would be widened with its sign and print as eight
            // digits.
            std::snprintf(two, sizeof two, " %02x", static_cast<unsigned char>(c));
            out += two;
        }
        return out;
    };
    // After the handle come the marker 00, the mask 0x0100 as 00 01, and five zeros: 13 bytes in
    // all.
    EXPECT_EQ(requests[0], std::string("c0 a2 09 ") + handle + " 00 00 01 00 00 00 00 00");
    // Marker 01, ten characters and a closing zero, which makes 17 bytes.
    for (int part = 0; part < 3; ++part)
        EXPECT_EQ(requests[1 + part], std::string("c0 a2 09 ") + handle + " 01" + hex(md5.substr(part * 10, 10)) + " 00");
    // The last piece has the same length as the others: two characters and nine zeros after the
    // marker.
    EXPECT_EQ(requests[4], std::string("c0 a2 09 ") + handle + " 01" + hex(md5.substr(30, 2))
                               + " 00 00 00 00 00 00 00 00 00");
    EXPECT_TRUE(h.violations().empty());

    // The first four calls report a failing library, the fourth data request does not.
    h.sim.knob("status.a2.09", "1");
    // Four covers the header and the first three data requests, so the fourth data request is the
    // first to report success.
    h.sim.knob("times.a2.09", "4");
    EXPECT_TRUE(h.tarvo.SecureTarvoCopy(h.tarvo.session(), md5));
    // Everything succeeds but the fourth data request.
    h.sim.knob("doc.refuse", "3");
    EXPECT_FALSE(h.tarvo.SecureTarvoCopy(h.tarvo.session(), md5));
    // The refusal reaches the caller through the return value alone; the stored code still says
    // success.
    EXPECT_EQ(h.tarvo.getKAVLError(), KAVL_OK_CODE);
    EXPECT_TRUE(h.violations().empty());
}

TEST(KavlPowerCycle, StateFlagFiveOrMinusOne)
{
    KavlSim sim("kavl-power-cycle");
    secureTarvo tarvo;
    ASSERT_TRUE(tarvo.BeginTarvoSession(1200));
    sim.debugMarker();
    EXPECT_EQ(tarvo.regPowerCycle(), 0);
    EXPECT_EQ(sim.stateValue("state_flag"), "5");
    // The same call now gets a bad completion code, which gives -1 and a stored error instead of
    // the state flag's 5.
    sim.knob("cc.a2.11", "1");
    EXPECT_EQ(tarvo.regPowerCycle(), -1);
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_SETSTATEERROR);
}
