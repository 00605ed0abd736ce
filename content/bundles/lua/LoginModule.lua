-- What the SDK calls when the player logs in or out. The desktop shell's SDK simulator
-- answers GameLuaAPI.SDKLogin() with a login message (see qorvale demo's sdk.toml).

LoginModule = {}

local listeners = {}

function LoginModule.OnLogin(listener)
  listeners[#listeners + 1] = listener
end

function LoginModule.LoginOK(json)
  for _, listener in ipairs(listeners) do
    listener(json)
  end
end

function LoginModule.Logout()
  Helper.Log("logged out")
end

function LoginModule.Exit()
  Application.Quit()
end
