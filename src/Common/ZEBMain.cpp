// One driver, one run, its exit code.
#include "ZEBMain.h"

#include "ZEBWrapper.h"

#include <clocale>
#include <new>

int saszebieMain(int argc, char** argv)
{
    // The debug log's time stamps keep their AM/PM form only in the C locale.
    std::setlocale(LC_ALL, "C");
    ZEBWrapper* sasZEBWrapper = nullptr;
    try {
        sasZEBWrapper = new ZEBWrapper();
    } catch (const std::bad_alloc&) {
        return 1;
    }
    sasZEBWrapper->runZeb(argc, argv);
    int rc = sasZEBWrapper->getRC();
    delete sasZEBWrapper;
    return rc;
}

int saszebieMain(const std::vector<std::string>& arguments)
{
    std::vector<std::string> words = {"saszebie"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    return saszebieMain(static_cast<int>(words.size()), argv.data());
}
