-- The sample game's main script: shows the frame loop and the notices the shell sends.

local frames = 0
local started = 0

function Main_OnGameStart()
  started = Time.frameCount
  Helper.Log("sample game started at frame " .. started)
end

function Main_Update()
  frames = frames + 1
  if frames % 30 == 0 then
    Helper.LogFormat("frame {0}, game time {1} s", Time.frameCount,
                     string.format("%.2f", Time.time))
  end
end

function Main_OnScreenSizeChanged()
  Helper.Log("screen is now " .. Screen.width .. "x" .. Screen.height)
end

function OnLevelWasLoaded()
  Helper.Log("scene loaded")
end

Helper.Log("Main.lua loaded")
