#include "support/simulated_device.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

SimulatedDevice::SimulatedDevice(const std::vector<std::string>& createOptions, const char* prefix) : dir_(prefix) {
    std::vector<std::string> argv = {DEVSIM_BIN, "create", root_};
    argv.insert(argv.end(), createOptions.begin(), createOptions.end());
    RunResult created = RunProgram(argv);
    if (created.status != 0) {
        throw std::runtime_error("devsim create failed: " + created.err);
    }
}

RunResult RunOnDevice(const std::string& root, const std::vector<std::string>& command,
                      const std::vector<std::string>& env) {
    std::vector<std::string> argv = {DEVSIM_BIN, "run", root, "--"};
    argv.insert(argv.end(), command.begin(), command.end());
    return RunProgram(argv, env);
}

RunResult SimulatedDevice::Run(const std::vector<std::string>& command, const std::vector<std::string>& env) const {
    return RunOnDevice(root_, command, env);
}

RunResult SimulatedDevice::Update(const std::vector<std::string>& words, const std::vector<std::string>& env) const {
    std::vector<std::string> command = {UPDATE_BIN};
    command.insert(command.end(), words.begin(), words.end());
    return Run(command, env);
}

std::vector<int> SimulatedDevice::Progress() const {
    std::vector<int> values;
    std::istringstream events(Events());
    for (std::string line; std::getline(events, line);) {
        if (line.rfind("progress ", 0) == 0) {
            values.push_back(std::stoi(line.substr(9)));
        }
    }
    return values;
}

int SimulatedDevice::Reboots() const {
    const std::string log = ReadFileText(root_ + "/sim/reboot.log");
    return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
}

::testing::AssertionResult HoldsImage(const SimulatedDevice& device, const std::string& node, const std::vector<uint8_t>& image) {
    const std::vector<uint8_t> flash = ReadBytes(device / ("dev/" + node));
    if (flash.size() < image.size()) {
        return ::testing::AssertionFailure() << node << " is smaller than the image";
    }
    if (!std::equal(image.begin(), image.end(), flash.begin())) {
        return ::testing::AssertionFailure() << node << " does not start with the image";
    }
    for (size_t i = image.size(); i < flash.size(); ++i) {
        if (flash[i] != 0xFF) {
            return ::testing::AssertionFailure() << node << " byte " << i << " after the image is not erased";
        }
    }
    return ::testing::AssertionSuccess();
}
