// The simulated MPT control drivers (mptctl, mpt2ctl) behind the device nodes
// that SimHost opens in its sandbox. mptsim.scenario in the sandbox says when
// each generation's node exists and which ports the driver has; every request
// is checked as the kernel's ioctl entry would and logged to mptsim.log.
#ifndef SIM_SIMMPTDRIVER_H
#define SIM_SIMMPTDRIVER_H

#include <map>
#include <set>
#include <string>
#include <vector>

struct MptRequest;

class SimMptDriver {
public:
    // root: the sandbox.
    explicit SimMptDriver(std::string root);

    // Before the first open of a control device: reads root/mptsim.scenario
    // when it exists, makes the nodes that exist from the start and the /proc
    // entries of the first generation's ports.
    void prepare();
    // A device still open at exit is a violation.
    ~SimMptDriver();

    SimMptDriver(const SimMptDriver&) = delete;
    SimMptDriver& operator=(const SimMptDriver&) = delete;

    // The generation whose node the fixed path names (1 or 2), else 0.
    static int generationOf(const std::string& fixedPath);

    void opened(int fd, int generation, int flags);
    // Whether the descriptor is (or was) one of the control devices.
    bool knows(int fd) const;
    bool isOpen(int fd) const { return m_open.count(fd) != 0; }
    int ioctl(int fd, unsigned long request, void* argument);
    void closed(int fd);

private:
    struct Port {
        int gen = 1;
        unsigned num = 0;
        unsigned bus = 0, dev = 0, func = 0;
        bool proc = true;
        int event = 0, info = 0, info84 = 0, reset = 0;   // 0 answers, else the errno
        unsigned subdevice = 0;
        std::string driver = "3.04.20";
    };

    void readScenario();
    void violation(const std::string& reason);
    void log(const std::string& line);
    const Port* findPort(int gen, unsigned num) const;
    int answer(int error);
    const MptRequest* checkRequest(int fd, unsigned long request, void* argument, int& gen, int& error);
    int carryOut(const MptRequest& known, const Port& port, unsigned char* record, std::string& note);

    std::string m_root;
    std::string m_logFile;
    std::vector<Port> m_ports;
    std::map<int, int> m_open;     // fd -> generation
    std::set<int> m_closed;
    unsigned m_requests = 0;
    bool m_prepared = false;
};

#endif
