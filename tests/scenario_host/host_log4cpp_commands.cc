// The scenario host's own use of log4cpp, beside the library's: in scenario_host_log4cpp.
#include <cstdlib>
#include <fstream>
#include <log4cpp/Appender.hh>
#include <log4cpp/BasicConfigurator.hh>
#include <log4cpp/Category.hh>
#include <log4cpp/FileAppender.hh>
#include <log4cpp/PatternLayout.hh>
#include <log4cpp/PropertyConfigurator.hh>
#include <log4cpp/SimpleConfigurator.hh>
#include <sstream>
#include <string>
#include <thread>

#include "scenario_host/host.h"

namespace scenario {
namespace {

// The root category for "", or the host's own category of that name.
log4cpp::Category& hostCategory(const std::string& name) {
    return name.empty() ? log4cpp::Category::getRoot() : log4cpp::Category::getInstance(name);
}

// What a host that uses log4cpp itself may do to the hierarchy it shares with the library,
// by the name of each public call. The configurations give the root, and the properties
// sub1 too, an appender of the host's that writes into the file given.
void callLog4cpp(const std::string& call, const std::string& hostFile) {
    log4cpp::Category& sub1 = log4cpp::Category::getInstance("sub1");
    if (call == "shutdown") {
        log4cpp::Category::shutdown();
    } else if (call == "shutdown-forced") {
        log4cpp::Category::shutdownForced();
    } else if (call == "remove-all-appenders") {
        sub1.removeAllAppenders();
    } else if (call == "remove-appender") {
        sub1.removeAppender(sub1.getAppender("FileAppender"));
    } else if (call == "close-all") {
        log4cpp::Appender::closeAll();
    } else if (call == "set-layout") {
        auto* layout = new log4cpp::PatternLayout();
        layout->setConversionPattern("host's layout: %m%n");
        sub1.getAppender("FileAppender")->setLayout(layout);
    } else if (call == "reopen-all") {
        if (!log4cpp::Appender::reopenAll()) fail("reopenAll failed");
    } else if (call == "property-configurator") {
        const std::string properties = hostFile + ".properties";
        std::ofstream(properties) << "log4cpp.rootCategory=DEBUG, hostFile\n"
                                     "log4cpp.category.sub1=DEBUG, hostFile\n"
                                     "log4cpp.appender.hostFile=FileAppender\n"
                                     "log4cpp.appender.hostFile.fileName="
                                  << hostFile
                                  << "\n"
                                     "log4cpp.appender.hostFile.layout=BasicLayout\n";
        log4cpp::PropertyConfigurator::configure(properties);
    } else if (call == "simple-configurator") {
        std::istringstream configuration("priority root DEBUG\nappender root basic file " +
                                         hostFile + "\n");
        log4cpp::SimpleConfigurator::configure(configuration);
    } else if (call == "basic-configurator") {
        log4cpp::BasicConfigurator::configure();
    } else {
        fail("unknown log4cpp call " + call);
    }
}

// Our appender, attached to a category of the host's as log4cpp lets any appender be, takes
// the host's events under that category's lock alone, while the library's own calls write
// behind theirs: count records of each, at once.
void logIntoOurAppenderAlongside(int count) {
    log4cpp::Appender* ours = log4cpp::Category::getInstance("sub1").getAppender("FileAppender");
    if (ours == nullptr) fail("no appender of the library's on sub1");
    log4cpp::Category& hosts = log4cpp::Category::getInstance("borrower");
    hosts.setAdditivity(false);
    hosts.addAppender(*ours);  // a reference: the category does not own it
    std::thread host([&] {
        for (int i = 0; i < count; ++i) hosts.log(log4cpp::Priority::INFO, "the host's");
    });
    for (int i = 0; i < count; ++i) library.LogInfo("ours");
    host.join();
    hosts.removeAllAppenders();
}

// One event of the host's for each size, its message that many 'x's, through our appender
// on a category of the host's.
void logSizesIntoOurAppender(const Arguments& sizes) {
    log4cpp::Appender* ours = log4cpp::Category::getInstance("sub1").getAppender("FileAppender");
    if (ours == nullptr) fail("no appender of the library's on sub1");
    log4cpp::Category& hosts = log4cpp::Category::getInstance("borrower");
    hosts.setAdditivity(false);
    hosts.addAppender(*ours);
    for (const std::string& size : sizes) {
        hosts.log(log4cpp::Priority::INFO, std::string(std::stoul(size), 'x'));
    }
    hosts.removeAllAppenders();
}

// The call of "host-call-at-exit", made by an exit handler.
std::string callAtExit;
std::string hostFileAtExit;

}  // namespace

const CommandTable& hostLog4cppCommands() {
    static const auto* const table = new CommandTable{
        {"host-appender",  // on the host's category, or on the root for ""
         {2,
          [](const Arguments& a) {
              auto* appender = new log4cpp::FileAppender("host", a[1]);
              auto* layout = new log4cpp::PatternLayout();
              layout->setConversionPattern("%m%n");
              appender->setLayout(layout);
              hostCategory(a[0]).addAppender(appender);
          }}},
        {"host-call", {2, [](const Arguments& a) { callLog4cpp(a[0], a[1]); }}},
        {"host-call-at-exit",
         {2,
          [](const Arguments& a) {
              callAtExit = a[0];
              hostFileAtExit = a[1];
              std::atexit([] { callLog4cpp(callAtExit, hostFileAtExit); });
          }}},
        {"host-reopen-all",
         {0,
          [](const Arguments&) {
              if (!log4cpp::Appender::reopenAll()) fail("reopenAll failed");
          }}},
        {"host-log-into-ours-alongside",
         {1, [](const Arguments& a) { logIntoOurAppenderAlongside(std::stoi(a[0])); }}},
        {"host-log-sizes-into-ours", {4, [](const Arguments& a) { logSizesIntoOurAppender(a); }}},
        {"host-root-priority",
         {1, [](const Arguments& a) { log4cpp::Category::setRootPriority(std::stoi(a[0])); }}},
        {"host-log",
         {2, [](const Arguments& a) { hostCategory(a[0]).log(log4cpp::Priority::EMERG, a[1]); }}},
    };
    return *table;
}

}  // namespace scenario
