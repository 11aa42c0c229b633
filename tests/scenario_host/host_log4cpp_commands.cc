// The scenario host's own use of log4cpp, beside the library's: in scenario_host_log4cpp.
#include <log4cpp/Appender.hh>
#include <log4cpp/Category.hh>
#include <log4cpp/FileAppender.hh>
#include <log4cpp/PatternLayout.hh>
#include <string>

#include "scenario_host/host.h"

namespace scenario {
namespace {

// The root category for "", or the host's own category of that name.
log4cpp::Category& hostCategory(const std::string& name) {
    return name.empty() ? log4cpp::Category::getRoot() : log4cpp::Category::getInstance(name);
}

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
        {"host-reopen-all",
         {0,
          [](const Arguments&) {
              if (!log4cpp::Appender::reopenAll()) fail("reopenAll failed");
          }}},
        {"host-root-priority",
         {1, [](const Arguments& a) { log4cpp::Category::setRootPriority(std::stoi(a[0])); }}},
        {"host-log",
         {2, [](const Arguments& a) { hostCategory(a[0]).log(log4cpp::Priority::EMERG, a[1]); }}},
    };
    return *table;
}

}  // namespace scenario
