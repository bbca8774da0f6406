/*
 * Accepts an account only when its email is non-empty text; the two times stay raw JSON, so a
 * missing one becomes JSON null.
 */
#include "entity/AccountEntity.h"

#include "entity/JsonRecord.h"

std::optional<AccountEntity> AccountEntity::fromJson(const Json &data)
{
    const Json &email = JsonRecord::member(data, "email");
    if (!email.is_string() || email.get<std::string>().empty())
        return std::nullopt;
    return AccountEntity{
        jsonToText(email),
        JsonRecord::member(data, "createTime"),
        JsonRecord::member(data, "dueDate"),
    };
}
