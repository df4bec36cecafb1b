// A fountain of light in the middle of the hall: a jet whose drops leave a mist behind, a hum,
// and a glow. It plays until it is stopped.

effect effects/demo_fountain
{
	emitter "jet"
	{
		duration 2, 2
		rate 20, 30
		sprite
		{
			duration 0.8, 1.2
			gravity 0.5, 0.7
			material "textures/demo/arch"
			trailType "mist"
		}
	}
	spawner "drops"
	{
		looping
		count 4, 6
		sprite
		{
			duration 0.5, 0.9
			material "textures/demo/arch"
		}
	}
	trail "mist"
	{
		sprite
		{
			duration 0.4, 0.6
			fadeIn
			blend add
			material "textures/demo/arch"
		}
	}
	sound "hum"
	{
		soundShader demo_ambient
		volume -6, -6
	}
	light "glow"
	{
		duration 2, 2
		light
		{
			duration 2, 2
			material "lights/demo/round"
		}
	}
}
