/*
 * Turns the agent's JSON description of configuration options into protocol::ConfigOption values.
 * parseConfigOptions walks an array and hands each element to parseConfigOption, which keeps an
 * option only when it has a string "id", "name" and "currentValue", then collects its choices.
 * Options and choices that cannot be read are skipped rather than failing the whole list, so a
 * partly malformed answer still yields what can be read.
 */
#include "agent/acp/config_option_parsing.hpp"

#include "platform/json_text.hpp"

namespace oriel::agent {

std::vector<protocol::ConfigOption> parseConfigOptions(const boost::json::value* value) {
    std::vector<protocol::ConfigOption> options;
    if (const auto* array = platform::arrayOfObjects(value)) {
        for (const auto& element : *array) {
            // An element that parseConfigOption rejects is dropped, and the rest keep their order.
            if (auto option = parseConfigOption(element.get_object())) {
                options.push_back(std::move(*option));
            }
        }
    }
    return options;
}

std::optional<protocol::ConfigOption> parseConfigOption(const boost::json::object& object) {
    const auto id = platform::stringMember(object, "id");
    const auto name = platform::stringMember(object, "name");
    const auto currentValue = platform::stringMember(object, "currentValue");
    if (!id || !name || !currentValue) {
        return std::nullopt;
    }
    protocol::ConfigOption option;
    option.id = *id;
    option.name = *name;
    option.currentValue = *currentValue;
    // A missing category falls back to the id, so an option with id "model" and no "category" gets
    // the category "model".
    option.category = platform::stringMember(object, "category").value_or(*id);
    if (const auto* choices = platform::arrayOfObjects(object, "options")) {
        for (const auto& element : *choices) {
            const auto& choice = element.get_object();
            const auto value = platform::stringMember(choice, "value");
            const auto choiceName = platform::stringMember(choice, "name");
            // A choice without a string value or name is skipped on its own; the option stays,
            // even when none of its choices are left.
            if (!value || !choiceName) {
                continue;
            }
            // The description starts empty and is set only when the choice carries a string
            // "description".
            protocol::ConfigChoice parsed{std::string{*value}, std::string{*choiceName}, std::nullopt};
            if (auto description = platform::stringMember(choice, "description")) {
                parsed.description = std::string{*description};
            }
            option.options.push_back(std::move(parsed));
        }
    }
    return option;
}

} // namespace oriel::agent
