-- The sample game's main script as the hot-updated "lua" bundle ships it: on start it reads
-- one resource of each kind the sample bundles hold and shows the login panel.

local pb = require "pb"

function Main_OnGameStart()
  assert(pb.load(HotResManager.ReadPb("login.pb")))
  local request = assert(pb.encode("login.LoginRequest", {account = "hero", zone = 1}))
  local atlas = HotResManager.ReadAtlas("Common")
  local icon = HotResManager.ReadImage("Image/Icon/Item01")
  local click = HotResManager.ReadSound("Click")
  local panel = HotResManager.ReadUI("UI/Login/LoginPanel"):Instantiate()
  Helper.Log(string.format(
      "sample bundles: %s shown, atlas %s with %d sprites, icon %dx%d, click %.2f s, " ..
      "login request %d bytes", panel.name, atlas.name, atlas.spriteCount, icon.width,
      icon.height, click.length, #request))
end
