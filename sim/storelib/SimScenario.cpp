// The simulated storage library's scenario and state files: the server a test
// describes ("kind key=value key="quoted value" ...", one object a line, '#'
// starts a comment line), the keys each device kind reads for itself, and the
// state a library writes back after a change for the next run. See
// sim/README.md for the format.
#include "SimCore.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

// Turns text lines into the server held in g_state and writes that server back as lines of the
// same form. splitLine cuts a line into kind and values, Fields converts the values and remembers
// which keys were asked for, and readServerFile builds the objects, leaving a controller's or
// device's unasked keys to its Extras. Changes through Extras mark the state dirty, and writeState
// clears the mark. loadServer takes the objects from the state file once there is one, but fault
// rules still come from the scenario. Lines refer to earlier ones, so controllers must precede
// their components and devices, and devices their sense.
const char* const kScenarioFile = "storelibsim.scenario";

std::string stateFileName()
{
    // The library's index is part of the name, so libraries of different generations don't
    // overwrite each other's state.
    return "storelibsim-" + std::to_string(SIM_LIB_INDEX) + ".state";
}

}  // namespace

// ---------------------------------------------------------------------------
// Extra keys

std::string Extras::get(const std::string& key, const std::string& fallback) const
{
    auto it = extra.find(key);
    // The fallback is for an absent key only; a key given with an empty value returns the empty
    // text.
    return it == extra.end() ? fallback : it->second;
}

unsigned long long Extras::getNumber(const std::string& key, unsigned long long fallback) const
{
    auto it = extra.find(key);
    // Here an empty value counts as absent, unlike in get.
    if (it == extra.end() || it->second.empty())
        return fallback;
    char* end = nullptr;
    // Without 0x the text is decimal even with leading zeros: "010" is 10 here, while
    // Fields::number reads it as 8.
    unsigned long long value = std::strtoull(it->second.c_str(), &end, it->second.compare(0, 2, "0x") == 0 ? 16 : 10);
    // Text left over after the digits, as in "12a", makes the whole value invalid and gives the
    // fallback, with no error reported.
    return *end == '\0' ? value : fallback;
}

std::vector<U8> Extras::getBytes(const std::string& key) const
{
    std::vector<U8> result;
    std::string text = get(key);
    // Malformed text gives an empty result, the same as an absent key, so a caller can't tell the
    // two apart. "04ff" gives the bytes 04 and ff.
    if (text.size() % 2 != 0)
        return result;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) || !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
            return {};
        result.push_back(static_cast<U8>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return result;
}

void Extras::set(const std::string& key, const std::string& value)
{
    extra[key] = value;
    // Marks the state changed even when the value is the one already there.
    g_state.dirty = true;
}

// Stored in decimal, which getNumber reads back without a prefix.
void Extras::setNumber(const std::string& key, unsigned long long value)
{
    set(key, std::to_string(value));
}

void Extras::setBytes(const std::string& key, const std::vector<U8>& bytes)
{
    set(key, hexBytes(bytes.data(), bytes.size()));
}

void Extras::erase(const std::string& key)
{
    // Erasing a key that isn't there changes nothing and must not cause a write of the state.
    if (extra.erase(key) != 0)
        g_state.dirty = true;
}

namespace {

// ---------------------------------------------------------------------------
// Scenario and state files: "kind key=value key="quoted value" ...", one object
// a line, '#' starts a comment line.

struct Line {
    // The first word of the line, which selects the branch in readServerFile.
    std::string kind;
    std::map<std::string, std::string> values;
};

// Returns false with a message at the first malformed pair. It appends to line.kind, so the caller
// must pass a fresh Line.
bool splitLine(const std::string& text, Line& line, std::string& error)
{
    std::size_t i = 0;
    auto skipBlanks = [&] {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
    };
    skipBlanks();
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])))
        line.kind += text[i++];
    for (;;) {
        skipBlanks();
        if (i >= text.size())
            return true;
        std::string key;
        // A blank ends the key too, so "id = 3" fails at "id": no blanks may stand before the
        // equals sign.
        while (i < text.size() && text[i] != '=' && !std::isspace(static_cast<unsigned char>(text[i])))
            key += text[i++];
        if (i >= text.size() || text[i] != '=') {
            error = "expected key=value at '" + key + "'";
            return false;
        }
        ++i;
        std::string value;
        // Quotes count only right after the equals sign; in an unquoted value a quote or backslash
        // is an ordinary character.
        if (i < text.size() && text[i] == '"') {
            ++i;
            while (i < text.size() && text[i] != '"') {
                // A backslash makes the next character literal, whatever it is. This undoes
                // quoted(), which puts one before quotes and backslashes.
                if (text[i] == '\\' && i + 1 < text.size())
                    ++i;
                value += text[i++];
            }
            if (i >= text.size()) {
                error = "unterminated quote in " + key;
                return false;
            }
            ++i;
        } else {
            while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])))
                value += text[i++];
        }
        // A key given twice on a line keeps its last value.
        line.values[key] = value;
    }
}

// Typed access to one line's values. It keeps references to the line and the error text, so both
// must outlive it. The readers don't stop at a bad value: they record the error and return a
// substitute, so one pass goes through the whole line.
class Fields {
public:
    Fields(const Line& line, std::string& error) : m_line(line), m_error(error) {}

    // Tells an absent key from one given as 0 or empty. It doesn't mark the key as asked for.
    bool has(const char* key) const { return m_line.values.count(key) != 0; }

    // The keys no reader asked for (gen= aside): a device kind's own.
    std::map<std::string, std::string> leftovers() const
    {
        // Call this after all the other readers: a key not yet asked for would land in the extras
        // as well and be written to the state file twice.
        std::map<std::string, std::string> rest;
        for (const auto& kv : m_line.values) {
            if (kv.first != "gen" && m_used.count(kv.first) == 0)
                rest.insert(kv);
        }
        return rest;
    }

    const std::map<std::string, std::string>& all() const { return m_line.values; }

    unsigned long long number(const char* key, unsigned long long fallback, unsigned long long max)
    {
        // The key is marked even when it's absent or its value is bad, so a bad number never turns
        // up among the extras.
        m_used.insert(key);
        auto it = m_line.values.find(key);
        if (it == m_line.values.end())
            return fallback;
        const std::string& text = it->second;
        char* end = nullptr;
        // Base 0 takes the base from the prefix: "0x10" is 16, "010" is 8 and "10" is 10.
        unsigned long long value = std::strtoull(text.c_str(), &end, 0);
        // The limit is inclusive and applies to given values only, not to the fallback.
        if (text.empty() || *end != '\0' || value > max) {
            fail(std::string("bad number for ") + key + ": " + text);
            return fallback;
        }
        return value;
    }

    std::string text(const char* key)
    {
        m_used.insert(key);
        auto it = m_line.values.find(key);
        return it == m_line.values.end() ? std::string() : it->second;
    }

    // Reads the same hex form as Extras::getBytes but reports malformed text as an error of the
    // line. An absent key is no error and gives no bytes.
    std::vector<U8> bytes(const std::string& key)
    {
        std::vector<U8> result;
        m_used.insert(key);
        auto it = m_line.values.find(key);
        if (it == m_line.values.end())
            return result;
        const std::string& text = it->second;
        if (text.size() % 2 != 0) {
            fail("odd number of hex digits in " + key);
            return result;
        }
        for (std::size_t i = 0; i < text.size(); i += 2) {
            if (!std::isxdigit(static_cast<unsigned char>(text[i]))
                || !std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
                fail("bad hex in " + key);
                // Bytes converted before the bad digit are dropped too, so no partial value gets
                // through.
                return {};
            }
            result.push_back(static_cast<U8>(std::stoul(text.substr(i, 2), nullptr, 16)));
        }
        return result;
    }

    // Page maps: keys like vpd83 or diag04.
    std::map<U8, std::vector<U8>> pages(const std::string& prefix)
    {
        std::map<U8, std::vector<U8>> result;
        for (const auto& kv : m_line.values) {
            // Exactly two characters must follow the prefix. Longer or shorter keys that begin
            // alike are left for the extras.
            if (kv.first.size() != prefix.size() + 2 || kv.first.compare(0, prefix.size(), prefix) != 0)
                continue;
            std::string code = kv.first.substr(prefix.size());
            if (!std::isxdigit(static_cast<unsigned char>(code[0])) || !std::isxdigit(static_cast<unsigned char>(code[1]))) {
                fail("bad page key " + kv.first);
                continue;
            }
            // "vpd83" becomes page 0x83. Reading through bytes() also marks the key as asked for,
            // which keeps it out of the extras.
            result[static_cast<U8>(std::stoul(code, nullptr, 16))] = bytes(kv.first);
        }
        return result;
    }

    void fail(const std::string& error)
    {
        // The first error of a line is kept, so later ones can't hide it.
        if (m_error.empty())
            m_error = error;
    }

private:
    const Line& m_line;
    std::string& m_error;
    std::set<std::string> m_used;
};

Sense readSense(Fields& f)
{
    Sense s;
    s.key = static_cast<U8>(f.number("key", 0, 0xF));
    s.asc = static_cast<U8>(f.number("asc", 0, 0xFF));
    s.ascq = static_cast<U8>(f.number("ascq", 0, 0xFF));
    s.code = static_cast<U8>(f.number("code", kSenseCurrent, 0xFF));
    // Fixed format only: descriptor-format sense (0x72, 0x73) is laid out otherwise.
    if (s.code != 0 && s.code != kSenseCurrent && s.code != kSenseDeferred)
        f.fail("sense response code " + hexWord(s.code, 2) + " is not 0, 0x70 or 0x71");
    return s;
}

void readController(Fields& f, Server& server)
{
    Controller c;
    c.id = static_cast<U32>(f.number("id", server.controllers.size(), 0xFFFFFFFF));
    c.product = f.text("product");
    c.package = f.text("package");
    c.vendor = static_cast<U16>(f.number("vendor", 0, 0xFFFF));
    c.device = static_cast<U16>(f.number("device", 0, 0xFFFF));
    c.subVendor = static_cast<U16>(f.number("subvendor", 0, 0xFFFF));
    c.subDevice = static_cast<U16>(f.number("subdevice", 0, 0xFFFF));
    c.bus = static_cast<U32>(f.number("bus", 0, 0xFFFFFFFF));
    c.dev = static_cast<U8>(f.number("dev", 0, 0xFF));
    c.func = static_cast<U8>(f.number("func", 0, 0xFF));
    c.extra = f.leftovers();
    server.controllers.push_back(c);
}

void readComponent(Fields& f, Server& server)
{
    Controller* c = findController(server, static_cast<U32>(f.number("ctrl", 0, 0xFFFFFFFF)));
    if (c == nullptr)
        f.fail("component of an unknown controller");
    else
        c->components.push_back({f.text("name"), f.text("version")});
}

void readDevice(Fields& f, Server& server)
{
    Device d;
    d.ctrl = static_cast<U32>(f.number("ctrl", 0, 0xFFFFFFFF));
    d.id = static_cast<U16>(f.number("id", 0, 0xFFFF));
    d.type = static_cast<U8>(f.number("type", 0, 0xFF));
    d.intf = static_cast<U8>(f.number("intf", 0, 0xF));
    d.encl = static_cast<U16>(f.number("encl", 0xFFFF, 0xFFFF));
    d.seq = static_cast<U16>(f.number("seq", 0, 0xFFFF));
    d.speed = static_cast<U8>(f.number("speed", 0, 0xFF));
    d.locked = f.number("locked", 0, 1) != 0;
    d.sasAddr = f.number("sasaddr", 0, ~0ULL);
    d.vendor = f.text("vendor");
    d.product = f.text("product");
    d.revision = f.text("revision");
    d.serial = f.text("serial");
    d.inquiry = f.bytes("inquiry");
    d.vpd = f.pages("vpd");
    d.diag = f.pages("diag");
    d.extra = f.leftovers();
    if (findController(server, d.ctrl) == nullptr)
        f.fail("device on an unknown controller");
    else if (findDevice(server, d.ctrl, d.id) != nullptr)
        f.fail("device listed twice");
    else
        server.devices.push_back(d);
}

void readPendingSense(Fields& f, Server& server)
{
    Device* d = findDevice(server, static_cast<U32>(f.number("ctrl", 0, 0xFFFFFFFF)),
                           static_cast<U16>(f.number("dev", 0, 0xFFFF)));
    Sense s = readSense(f);
    if (d == nullptr)
        f.fail("sense for an unknown device");
    else
        d->sense.push_back(s);
}

void readFault(Fields& f, Server& server)
{
    FaultRule r;
    std::string cmd = f.text("cmd");
    unsigned type = 0, code = 0;
    char tail = 0;
    if (std::sscanf(cmd.c_str(), "%u,%u%c", &type, &code, &tail) != 2 || type > 255 || code > 255)
        f.fail("fault needs cmd=type,cmd");
    r.cmdType = static_cast<U8>(type);
    r.cmd = static_cast<U8>(code);
    r.hasCtrl = f.has("ctrl");
    r.ctrl = static_cast<U32>(f.number("ctrl", 0, 0xFFFFFFFF));
    r.hasDev = f.has("dev");
    r.dev = static_cast<U16>(f.number("dev", 0, 0xFFFF));
    r.op = f.has("op") ? static_cast<int>(f.number("op", 0, 0xFF)) : -1;
    r.flashType = f.has("flash") ? static_cast<int>(f.number("flash", 0, 0xFF)) : -1;
    r.nth = static_cast<unsigned>(f.number("nth", 1, 0xFFFFFFFF));
    r.times = static_cast<unsigned>(f.number("times", 1, 0xFFFFFFFF));
    r.hasWord = f.has("word");
    r.word = static_cast<U32>(f.number("word", 0, 0xFFFFFFFF));
    r.hasStatus = f.has("status");
    r.status = static_cast<U8>(f.number("status", 0, 0xFF));
    r.sense = readSense(f);
    r.pending = f.number("pending", 0, 1) != 0;
    if (r.hasWord == r.hasStatus)
        f.fail("fault needs exactly one of word= and status=");
    else if (r.hasStatus && !(r.cmdType == SL_CMD_TYPE_PASSTHRU && r.cmd == SL_SCSI_PASSTHRU))
        f.fail("a SCSI status fault needs cmd=6,0");
    else if (r.nth == 0)
        f.fail("nth counts from 1");
    server.faults.push_back(r);
}

// The kinds of line the core reads itself; a fault rule is no object.
struct LineKind {
    const char* kind;
    bool fault;
    void (*read)(Fields& f, Server& server);
};

const LineKind kLineKinds[] = {
    {"controller", false, readController}, {"component", false, readComponent}, {"device", false, readDevice},
    {"sense", false, readPendingSense},    {"fault", true, readFault},
};

// One line of this generation; the kinds that are not wanted are passed over.
void readLine(const Line& line, Fields& f, bool withObjects, bool withFaults, Server& server)
{
    for (const LineKind& kind : kLineKinds) {
        if (line.kind == kind.kind) {
            if (kind.fault ? withFaults : withObjects)
                kind.read(f, server);
            return;
        }
    }
    if (!isObjectKind(line.kind)) {
        f.fail("unknown object '" + line.kind + "'");
        return;
    }
    // A kind a device file registered: kept with all its keys.
    if (withObjects) {
        Object o;
        o.kind = line.kind;
        o.extra = f.all();
        o.extra.erase("gen");
        server.objects.push_back(o);
    }
}

// Reads one file into the server. withObjects: controllers, components,
// devices, pending sense and the registered kinds; withFaults: the fault rules.
void readServerFile(const std::string& fileName, bool withObjects, bool withFaults, Server& server,
                    std::vector<std::string>& errors)
{
    std::ifstream in(fileName);
    std::string text;
    int lineNo = 0;
    while (std::getline(in, text)) {
        ++lineNo;
        std::size_t first = text.find_first_not_of(" \t\r");
        if (first == std::string::npos || text[first] == '#')
            continue;
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        Line line;
        std::string error;
        if (splitLine(text, line, error)) {
            Fields f(line, error);
            if (f.number("gen", 0, 2) == SIM_LIB_INDEX)
                readLine(line, f, withObjects, withFaults, server);
        }
        if (!error.empty())
            errors.push_back(fileName + ":" + std::to_string(lineNo) + ": " + error);
    }
}

std::string quoted(const std::string& text)
{
    // Always adds the quotes, so empty values and values with blanks survive the next read. The
    // text a"b is written as "a\"b".
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

void writeExtras(std::ostream& out, const Extras& e)
{
    for (const auto& kv : e.extra)
        out << " " << kv.first << "=" << quoted(kv.second);
}

}  // namespace

void writeState()
{
    std::ostringstream out;
    out << "# state of the simulated storage library, generation " << SIM_LIB_INDEX
        << "; replaces the scenario's objects of this generation\n";
    const std::string gen = "gen=" + std::to_string(SIM_LIB_INDEX);
    for (const Controller& c : g_state.server.controllers) {
        out << "controller " << gen << " id=" << hexWord(c.id, 8) << " product=" << quoted(c.product)
            << " package=" << quoted(c.package) << " vendor=" << hexWord(c.vendor, 4)
            << " device=" << hexWord(c.device, 4) << " subvendor=" << hexWord(c.subVendor, 4)
            << " subdevice=" << hexWord(c.subDevice, 4) << " bus=" << c.bus << " dev=" << unsigned(c.dev)
            << " func=" << unsigned(c.func);
        writeExtras(out, c);
        out << "\n";
        for (const Component& comp : c.components)
            out << "component " << gen << " ctrl=" << hexWord(c.id, 8) << " name=" << quoted(comp.name)
                << " version=" << quoted(comp.version) << "\n";
    }
    for (const Device& d : g_state.server.devices) {
        out << "device " << gen << " ctrl=" << hexWord(d.ctrl, 8) << " id=" << d.id << " type=" << unsigned(d.type)
            << " intf=" << unsigned(d.intf) << " encl=" << hexWord(d.encl, 4) << " seq=" << d.seq
            << " speed=" << unsigned(d.speed) << " locked=" << (d.locked ? 1 : 0)
            << " sasaddr=0x" << std::hex << d.sasAddr << std::dec << " vendor=" << quoted(d.vendor)
            << " product=" << quoted(d.product) << " revision=" << quoted(d.revision)
            << " serial=" << quoted(d.serial);
        if (!d.inquiry.empty())
            out << " inquiry=" << hexBytes(d.inquiry.data(), d.inquiry.size());
        for (const auto& page : d.vpd)
            out << " vpd" << hexBytes(&page.first, 1) << "=" << hexBytes(page.second.data(), page.second.size());
        for (const auto& page : d.diag)
            out << " diag" << hexBytes(&page.first, 1) << "=" << hexBytes(page.second.data(), page.second.size());
        writeExtras(out, d);
        out << "\n";
        for (const Sense& s : d.sense) {
            out << "sense " << gen << " ctrl=" << hexWord(d.ctrl, 8) << " dev=" << d.id << " key="
                << hexWord(s.key, 2) << " asc=" << hexWord(s.asc, 2) << " ascq=" << hexWord(s.ascq, 2);
            if (s.code != kSenseCurrent)
                out << " code=" << hexWord(s.code, 2);
            out << "\n";
        }
    }
    for (const Object& o : g_state.server.objects) {
        out << o.kind << " " << gen;
        writeExtras(out, o);
        out << "\n";
    }
    std::ofstream file(stateFileName(), std::ios::trunc);
    file << out.str();
    g_state.dirty = false;
}

void loadServer()
{
    if (g_state.loaded)
        return;
    // Set before reading, so the files are read once per load even if they are missing or have
    // errors.
    g_state.loaded = true;
    std::ifstream state(stateFileName());
    // The state file's existence alone decides: once it's there, changes to objects in the
    // scenario have no effect until it is removed.
    if (state.is_open()) {
        state.close();
        readServerFile(stateFileName(), true, false, g_state.server, g_state.scenarioErrors);
        // This pass adds the fault rules only, but object lines are still split, so their syntax
        // errors are reported too.
        readServerFile(kScenarioFile, false, true, g_state.server, g_state.scenarioErrors);
    } else {
        readServerFile(kScenarioFile, true, true, g_state.server, g_state.scenarioErrors);
    }
}

}  // namespace sim
