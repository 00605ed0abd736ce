-- The stages of the scripted session, in order. Each uses only what `qorvale api` lists.

local Demo = require "Demo"
local pb = require "pb"

local Scenario = {}

-- The game server's modules (app/GameServer.h): echo, login and the server clock.
local kEcho, kLogin, kClock = 1, 2, 3
local kLoginRequest = 1

local net
local zone
local serverTime
local answers = {}

-- The network's messages for each module, by the name Premier calls.
NetModule = {}

function NetModule.OnClock(action, payload)
  local b1, b2, b3, b4 = payload:byte(1, 4)
  serverTime = b1 + b2 * 256 + b3 * 65536 + b4 * 16777216
  Premier.Instance:SetServerTime(serverTime)
end

function NetModule.OnLogin(action, payload)
  answers[#answers + 1] = { module = kLogin, payload = payload, at = Time.realtimeSinceStartup }
end

function NetModule.OnEcho(action, payload)
  answers[#answers + 1] = { module = kEcho, payload = payload, at = Time.realtimeSinceStartup }
end

local function Bundles()
  return {
    name = "bundles",
    start = function()
      assert(pb.load(HotResManager.ReadPb("login.pb")))
      local request = assert(pb.encode("login.LoginRequest", { account = "hero", zone = 1 }))
      local atlas = HotResManager.ReadAtlas("Common")
      local icon = HotResManager.ReadImage("Image/Icon/Item01")
      local click = HotResManager.ReadSound("Click")
      local generation = require("Version").generation
      Demo.Done(string.format(
          "scripts of generation %d; atlas %s with %d sprites, icon %dx%d, click %.2f s, " ..
          "login request %d bytes", generation, atlas.name, atlas.spriteCount, icon.width,
          icon.height, click.length, #request))
    end,
  }
end

local function Login()
  return {
    name = "login",
    start = function()
      LoginModule.OnLogin(function(json)
        Demo.Done("the SDK answered the login: user " .. GameLuaAPI.Uid)
      end)
      GameLuaAPI.SDKLogin()
    end,
  }
end

-- The server list, fetched over HTTP from the update hosts in turn.
local function Zone()
  local addresses = { GameGlobal.url_zone_, GameGlobal.url_zone2_, GameGlobal.url_zone3_ }
  local tried = 0
  local failures = {}
  local function Next()
    tried = tried + 1
    if tried > #addresses then
      Demo.Fail("no update host answered: " .. table.concat(failures, "; "))
      return
    end
    HttpRequestHelper.SendWWW(addresses[tried], nil, function(result)
      if result.error ~= nil and result.error ~= "" then
        failures[#failures + 1] = result.error
        Next()
        return
      end
      zone = assert(load(result.text, "=zone.lua"))()
      local before = ""
      if #failures > 0 then
        before = " after " .. table.concat(failures, ", ") .. " from the ones before"
      end
      Demo.Done(string.format("server list over HTTP from update host %d of %d%s: zone %d at " ..
                              "%s:%d", tried, #addresses, before, zone.zone, zone.ip, zone.port))
    end, 1)
  end
  return { name = "zone", start = Next }
end

local function Connect()
  return {
    name = "connect",
    start = function()
      local premier = Premier.Instance
      premier:RegisterLuaModule(kClock, "NetModule.OnClock")
      premier:RegisterLuaModule(kLogin, "NetModule.OnLogin")
      premier:RegisterLuaModule(kEcho, "NetModule.OnEcho")
      net = premier:GetNetwork()
      net:SetIP(zone.ip)
      net:SetPort(zone.port)
      net:Connect()
    end,
    poll = function()
      if net:IsConnected() then
        Demo.Done(string.format("connected to the game server %s:%d in %.0f ms", zone.ip, zone.port,
                                Demo.Elapsed() * 1000))
      elseif net:GetNetWorkResult() == NetResult.Failed_ConnectServer then
        Demo.Fail("the game server refused the connection")
      end
    end,
  }
end

local function Clock()
  return {
    name = "clock",
    start = function() end,
    poll = function()
      if serverTime ~= nil then
        Demo.Done(string.format("server clock taken: %d (%s)", Premier.Instance:GetServerTime(),
                                os.date("!%Y-%m-%d %H:%M:%S UTC", serverTime)))
      end
    end,
  }
end

local function Messages()
  local kEchoes = 20
  local sent = {}
  return {
    name = "messages",
    start = function()
      answers = {}
      sent[1] = Time.realtimeSinceStartup
      assert(net:Send(0, 0, kLogin, kLoginRequest, "hero"))
      for i = 1, kEchoes do
        sent[#sent + 1] = Time.realtimeSinceStartup
        assert(net:Send(0, 0, kEcho, i, string.rep("e", i * 10)))
      end
    end,
    poll = function()
      if #answers < kEchoes + 1 then
        return
      end
      local login
      local total = 0
      for i, answer in ipairs(answers) do
        if answer.module == kLogin then
          login = assert(pb.decode("login.LoginAnswer", answer.payload))
        end
        total = total + (answer.at - sent[i])
      end
      Demo.Done(string.format("%d messages sent and their answers dispatched to NetModule: " ..
                              "login answered with user id %d for %s, %.1f ms from sending to " ..
                              "dispatch on average (answers are dispatched once a frame)",
                              #answers, login.user_id, login.name, total / #answers * 1000))
    end,
  }
end

local panel
local widgets = {}
local clicks = 0

local function Ui()
  return {
    name = "ui",
    start = function()
      panel = HotResManager.ReadUI("UI/Login/LoginPanel"):Instantiate()
      Helper.FillLuaComps(panel.transform, widgets)
      widgets.Btn_Login.onClick:AddListener(function() clicks = clicks + 1 end)
      widgets.Sld_Volume.onValueChanged:AddListener(function(value)
        widgets.Txt_Volume.text = string.format("%d %%", math.floor(value * 100 + 0.5))
      end)
      widgets.Sld_Volume.value = 0.75
      Demo.Screenshot("ui")
      Demo.Done(string.format("%s from its template, bound with FillLuaComps: %q shown, " ..
                              "slider at %s", panel.name, widgets.Txt_Title.text,
                              widgets.Txt_Volume.text))
    end,
  }
end

-- The middle of a widget on the screen: an overlay canvas lays its widgets out in pixels.
local function ScreenCentre(widget)
  local corners = widget.transform:GetComponent("RectTransform"):GetWorldCorners()
  return (corners[1].x + corners[3].x) / 2, (corners[1].y + corners[3].y) / 2
end

-- A press and release through the engine's input, which the demo injects when asked.
local function Click()
  local kWait = 1
  local x, y
  return {
    name = "click",
    start = function()
      clicks = 0
      x, y = ScreenCentre(widgets.Btn_Login)
      Demo.PressAt(x, y)
    end,
    poll = function()
      if clicks == 1 then
        local label = widgets.Btn_Login:GetComponentInChildren("Text").text
        -- Out of the way of the scene the next stages show.
        panel:SetActive(false)
        Demo.Done(string.format("the button %q pressed and released at %.0f,%.0f through the " ..
                                "pointer input; its listener ran once", label, x, y))
      elseif clicks > 1 or Demo.Elapsed() > kWait then
        Demo.Fail(string.format("the button's listener ran %d times after a press at %.0f,%.0f",
                                clicks, x, y))
      end
    end,
  }
end

local hero

-- A hero from its model bundle: an animator with its controller, a collider, a body.
local function Model()
  local played
  return {
    name = "model",
    start = function()
      -- The shell's loading screen stays over everything until the game puts it away.
      local loading = SceneObject.Find("LoadingScreen")
      if loading ~= nil then
        loading:SetActive(false)
      end
      local eye = Camera.main
      if eye == nil then
        local object = SceneObject.New("MainCamera")
        object.tag = "MainCamera"
        eye = object:AddComponent("Camera")
      end
      eye.transform.position = Vector3.New(2, 2, -9)
      hero = HotResManager.ReadModel("Model/Hero/Hero01/Hero01"):Instantiate()
      -- `qorvale pack` checks templates against the engine's own components only, so the
      -- game's AniComp is added here.
      local ani = hero:AddComponent("AniComp")
      ani:UpdateAnimator()
      ani:PlayAnimation("Attack")
      ani:PlaySound("Click", 0.2)
      played = Time.time
    end,
    poll = function()
      local source = hero:GetComponent("AudioSource")
      if source == nil or not source.isPlaying then
        return
      end
      local ani = hero:GetComponent("AniComp")
      local animator = hero.transform:Find("Body"):GetComponent("Animator")
      local box = hero:GetComponent("BoxCollider")
      Demo.Screenshot("model")
      Demo.Done(string.format("%s from its model bundle playing %s (%.2f s, state %s); box " ..
                              "%.0fx%.0fx%.0f; the click sound, asked for with a 0.2 s delay, " ..
                              "playing after %.2f s",
                              hero.name, ani:GetCurAniName(),
                              Helper.GetCurAnimationClipLength(animator), ani:GetLastAni(),
                              box.size.x, box.size.y, box.size.z,
                              Time.time - played))
    end,
  }
end

-- The flight's end, as FollowEffectComp tells the game.
AIModule = { explosions = {} }

function AIModule.OnFollowEffectExplode(name, serial)
  AIModule.explosions[#AIModule.explosions + 1] = { name = name, serial = serial }
end

-- An effect that follows the hero while it walks for a second, then flies off to a point,
-- ends there and goes back to the pool for the next one.
local function Effects()
  local kType, kWalk, kSpeed = 1, 1, 6
  local fx, first, phase, walked, checked, flightStart
  local target = Vector3.New(4, 2, 0)
  local function Walk()
    local at, followed = hero.transform.position, fx.transform.position
    if math.abs(at.x - followed.x) > 1e-3 or math.abs(at.z - followed.z) > 1e-3 then
      Demo.Fail(string.format("the effect stayed at %.2f while the hero walked to %.2f",
                              followed.x, at.x))
      return
    end
    checked = checked + 1
    if Demo.Elapsed() < kWalk then
      hero.transform.position = Vector3.New(at.x + kSpeed * Time.deltaTime, at.y, at.z)
      return
    end
    walked = at.x
    Demo.Screenshot("effects")
    fx.Parent = nil
    local follow = fx.gameObject:AddComponent("FollowEffectComp")
    follow:InitEx(target.x, target.y, target.z, 8, 0.05, 3)
    follow.strParam, follow.intParam = "spark", first
    flightStart = Demo.Elapsed()
    phase = "flight"
  end
  local function Flight()
    if #AIModule.explosions == 0 then
      return
    end
    local explosion = AIModule.explosions[1]
    local landed = fx.transform.position
    local pooled = not fx.gameObject.activeSelf
    local again = FxManager.CreateFx("Spark01", kType, Vector3.New(0, 0, 0), 0, nil, nil)
    if explosion.serial ~= first or not pooled or again ~= fx then
      Demo.Fail(string.format("the flight of effect %d ended with %s %d, pooled: %s, taken " ..
                              "again: %s", first, explosion.name, explosion.serial,
                              tostring(pooled), tostring(again == fx)))
      return
    end
    Demo.Done(string.format("effect %d followed the hero over %d frames to x = %.1f, flew to " ..
                            "%.1f,%.1f,%.1f in %.2f s (AIModule.OnFollowEffectExplode with " ..
                            "%s %d), was pooled and came back as effect %d", first, checked,
                            walked, landed.x, landed.y, landed.z, Demo.Elapsed() - flightStart,
                            explosion.name, explosion.serial, again.nSerialNumber))
    FxManager.RemoveFx(again)
  end
  return {
    name = "effects",
    start = function()
      FxManager.fxContainer = SceneObject.New("FxContainer").transform
      hero.transform.position = Vector3.New(0, 0, 0)
      fx = FxManager.CreateFx("Spark01", kType, Vector3.New(0, 0, 0), 0, hero.transform, "root")
      if fx == nil then
        Demo.Fail("no effect Spark01")
        return
      end
      first, phase, checked = fx.nSerialNumber, "walk", 0
    end,
    poll = function()
      if phase == "walk" then
        Walk()
      else
        Flight()
      end
    end,
  }
end

local function WebImage()
  return {
    name = "webimage",
    start = function()
      local url = "http://" .. zone.web .. "/web/banner.png"
      assert(HotResManager.ReadImageWWW(url, "demo", "banner.png", function(texture)
        if texture == nil then
          Demo.Fail("no image from " .. url)
        else
          Demo.Done(string.format("web image %dx%d fetched and kept in the image cache",
                                  texture.width, texture.height))
        end
      end, nil))
    end,
  }
end

local function Pack()
  local kPack = 2
  return {
    name = "ondemand",
    timeout = 20,
    start = function()
      Helper.StartDownloadPack(kPack, 1)
    end,
    poll = function()
      if Helper.GetDownloadPackStatus(kPack) == 0 then
        Demo.Done(string.format("pack %d downloaded on demand: %d files, %d bytes", kPack,
                                Helper.GetDownloadingPackTotal(kPack),
                                Helper.GetDownloadingPackSize(kPack)))
      end
    end,
  }
end

function Scenario.Stages()
  return { Bundles(), Login(), Zone(), Connect(), Clock(), Messages(), Ui(), Click(), Model(),
           Effects(), WebImage(), Pack() }
end

return Scenario
